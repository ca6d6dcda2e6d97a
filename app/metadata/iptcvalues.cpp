#include "app/metadata/iptcvalues.h"

#include "app/core/files/codepages.h"
#include "app/metadata/iptcxmp.h"
#include "app/xmp/xmp_internal.h"
#include "app/xmp/xmpdocument.h"
#include "app/core/settings/metadatatextsettings.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

#include <cstdlib>
#include <cstring>

namespace {

struct DatasetLabel {
    int dataset;
    const char* label;
};

const DatasetLabel kDatasetLabels[] = {
    {120, QT_TRANSLATE_NOOP("InfoIptc", "Caption")},
    {121, QT_TRANSLATE_NOOP("InfoIptc", "Local caption")},
    {122, QT_TRANSLATE_NOOP("InfoIptc", "Caption writer")},
    {105, QT_TRANSLATE_NOOP("InfoIptc", "Headline")},
    {40, QT_TRANSLATE_NOOP("InfoIptc", "Special instructions")},
    {25, QT_TRANSLATE_NOOP("InfoIptc", "Keywords")},
    {15, QT_TRANSLATE_NOOP("InfoIptc", "Categories")},
    {20, QT_TRANSLATE_NOOP("InfoIptc", "Supplemental categories")},
    {80, QT_TRANSLATE_NOOP("InfoIptc", "Byline")},
    {85, QT_TRANSLATE_NOOP("InfoIptc", "Byline title")},
    {110, QT_TRANSLATE_NOOP("InfoIptc", "Credits")},
    {115, QT_TRANSLATE_NOOP("InfoIptc", "Source")},
    {116, QT_TRANSLATE_NOOP("InfoIptc", "Copyright")},
    {118, QT_TRANSLATE_NOOP("InfoIptc", "Contact")},
    {7, QT_TRANSLATE_NOOP("InfoIptc", "Edit status")},
    {10, QT_TRANSLATE_NOOP("InfoIptc", "Priority")},
    {75, QT_TRANSLATE_NOOP("InfoIptc", "Object cycle")},
    {22, QT_TRANSLATE_NOOP("InfoIptc", "Fixture ID")},
    {65, QT_TRANSLATE_NOOP("InfoIptc", "Program")},
    {70, QT_TRANSLATE_NOOP("InfoIptc", "Program version")},
    {26, QT_TRANSLATE_NOOP("InfoIptc", "Content location code")},
    {27, QT_TRANSLATE_NOOP("InfoIptc", "Content location name")},
    {90, QT_TRANSLATE_NOOP("InfoIptc", "City")},
    {92, QT_TRANSLATE_NOOP("InfoIptc", "Location")},
    {95, QT_TRANSLATE_NOOP("InfoIptc", "State/Province")},
    {101, QT_TRANSLATE_NOOP("InfoIptc", "Country")},
    {100, QT_TRANSLATE_NOOP("InfoIptc", "Country code")},
    {5, QT_TRANSLATE_NOOP("InfoIptc", "Document title")},
    {103, QT_TRANSLATE_NOOP("InfoIptc", "Original transmission reference")},
};

// The list that holds a repeatable dataset, or -1 for a single-valued one.
int listIndexOf(int dataset) {
    switch (dataset) {
    case 20: return kIptcSupplementalCategory;
    case 25: return kIptcKeywords;
    case 118: return kIptcList118;
    case 27: return kIptcLocationName;
    default: return -1;
    }
}

QTextCodec* utf8Codec() { return QTextCodec::codecForName("UTF-8"); }

QTextCodec* orUtf8(QTextCodec* codec) { return codec ? codec : utf8Codec(); }

QByteArray slotBytes(const IptcDataset& d) {
    return d.text ? QByteArray(d.text, d.length > 0 ? d.length : 0) : QByteArray();
}

char* copyBytes(const QByteArray& bytes) {
    char* copy = static_cast<char*>(std::malloc(size_t(bytes.size()) + 1));
    if (copy) std::memcpy(copy, bytes.constData(), size_t(bytes.size()) + 1);
    return copy;
}

void replaceSlot(IptcDataset& d, const QByteArray& bytes) {
    char* copy = copyBytes(bytes);
    if (!copy) return;
    std::free(d.text);
    d.text = copy;
    d.length = bytes.size();
}

void replaceList(IptcList& destination, const IptcList& source) {
    iptcListFree(&destination);
    for (int32_t i = 0; i < source.count; ++i) iptcListAppend(&destination, source.items[i]);
}

void recode(IptcRecord* record, QTextCodec* from, QTextCodec* to) {
    for (IptcDataset& d : record->datasets)
        if (d.text) replaceSlot(d, to->fromUnicode(from->toUnicode(slotBytes(d))));
    for (IptcList& list : record->lists) {
        for (int32_t i = 0; i < list.count; ++i) {
            char* copy = copyBytes(to->fromUnicode(from->toUnicode(list.items[i])));
            if (!copy) continue;
            std::free(list.items[i]);
            list.items[i] = copy;
        }
    }
}

// Mode 3 must not lose the datasets XMP cannot carry: they come from the
// chain's present block, the mapped ones (dates with their times) from the
// caller's record. Unmapped values the caller did set still win.
void overlayOnExisting(const MetadataBlock* chain, const IptcRecord* record, IptcRecord* merged) {
    iptcRecordLoad(chain, merged, record->utf8 == 1 ? 1 : 0);
    merged->utf8 = record->utf8;
    for (int n = 0; n < 256; ++n) {
        const IptcDataset& s = record->datasets[n];
        IptcDataset& d = merged->datasets[n];
        const bool mapped = iptcDatasetHasXmpMapping(n) || n == 60 || n == 35;
        if (s.text) {
            replaceSlot(d, slotBytes(s));
        } else if (mapped) {
            std::free(d.text);
            d.text = nullptr;
            d.length = 0;
        }
    }
    for (int l = 0; l < kIptcListCount; ++l) {
        const bool mapped = l == kIptcKeywords || l == kIptcSupplementalCategory;
        if (mapped || record->lists[l].count > 0) replaceList(merged->lists[l], record->lists[l]);
    }
    merged->hasData = 1;
}

}  // namespace

QTextCodec* iptcCodec(int utf8) {
    if (utf8 != 0) return nullptr;
    return codecForCodePage(MetadataTextSettings::instance().iptcCodePage);
}

void iptcRecordConvertCodec(IptcRecord* record, int direction) {
    if (!record) return;
    if (direction == 1) {
        if (record->utf8 == 1) return;
        recode(record, orUtf8(iptcCodec(0)), utf8Codec());
        record->utf8 = 1;
    } else if (direction == 0) {
        if (record->utf8 != 1) return;
        recode(record, utf8Codec(), orUtf8(iptcCodec(0)));
        record->utf8 = 0;
    }
}

void iptcRecordLoad(const MetadataBlock* chain, IptcRecord* record, int direction) {
    if (!record) return;
    iptcReadFromChain(chain, record, 0);
    iptcRecordConvertCodec(record, direction);
}

void IptcValueMap::addListValues(int dataset, char* const* texts, int count, QTextCodec* codec, bool replaceLists) {
    QTextCodec* c = orUtf8(codec);
    QStringList list;
    for (int i = 0; i < count; ++i)
        if (texts[i]) list.append(c->toUnicode(texts[i]));
    if (list.isEmpty()) return;
    if (replaceLists)
        values.insert(dataset, list);
    else
        values.insert(dataset, values.value(dataset).toStringList() + list);
}

QString IptcValueMap::valueText(int dataset, const QString& separator) const {
    const auto it = values.constFind(dataset);
    if (it == values.constEnd()) return QString();
    if (listIndexOf(dataset) >= 0) return it->toStringList().join(separator);
    return it->toString();
}

void iptcRecordToValueMap(IptcValueMap& map, const IptcRecord* record, int utf8, bool replaceLists) {
    if (!record) return;
    QTextCodec* codec = orUtf8(iptcCodec(utf8));
    for (int n = 0; n < 256; ++n) {
        const IptcDataset& d = record->datasets[n];
        if (d.text && d.length != 0) map.values.insert(n, codec->toUnicode(slotBytes(d)));
    }
    for (int dataset : {25, 20, 118, 27}) {
        const IptcList& list = record->lists[listIndexOf(dataset)];
        map.addListValues(dataset, list.items, list.count, codec, replaceLists);
    }
}

QString iptcRecordFieldText(const IptcRecord* record, int dataset) {
    if (!record || dataset < 0 || dataset > 255) return QString();
    const int l = listIndexOf(dataset);
    if (l >= 0) {
        QStringList items;
        for (int32_t i = 0; i < record->lists[l].count; ++i) items.append(QString::fromUtf8(record->lists[l].items[i]));
        return items.join(QLatin1Char(';'));
    }
    return QString::fromUtf8(slotBytes(record->datasets[dataset]));
}

void iptcRecordSetFieldText(IptcRecord* record, int dataset, const QString& text, bool keepExisting) {
    if (!record || dataset < 0 || dataset > 255) return;
    const int l = listIndexOf(dataset);
    if (l < 0) {
        iptcSetField(record, dataset, text.toUtf8().constData());
        return;
    }
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return;
    if (!keepExisting) iptcListFree(&record->lists[l]);
    for (const QString& part : parts) iptcListAppend(&record->lists[l], part.toUtf8().constData());
}

void iptcRecordTakeDataset(IptcRecord* record, const IptcRecord* from, int dataset) {
    if (!record || !from || dataset < 0 || dataset > 255) return;
    const int list = listIndexOf(dataset);
    if (list >= 0) {
        replaceList(record->lists[list], from->lists[list]);
        return;
    }
    const int time = dataset == 55 ? 60 : dataset == 30 ? 35 : -1;
    for (int n : {dataset, time}) {
        if (n < 0) continue;
        IptcDataset& d = record->datasets[n];
        if (from->datasets[n].text) {
            replaceSlot(d, slotBytes(from->datasets[n]));
        } else {
            std::free(d.text);
            d.text = nullptr;
            d.length = 0;
        }
    }
}

bool iptcRecordIsEmpty(const IptcRecord* record) {
    if (!record) return true;
    for (const IptcDataset& d : record->datasets)
        if (d.length != 0) return false;
    for (const IptcList& l : record->lists)
        if (l.count > 0) return false;
    return true;
}

bool iptcMatchesRegExp(const MetadataBlock* chain, const QRegularExpression& expression) {
    IptcRecord record;
    iptcRecordLoad(chain, &record, 1);
    QStringList texts;
    for (int l : {kIptcKeywords, kIptcSupplementalCategory, kIptcList118, kIptcLocationName})
        for (int32_t i = 0; i < record.lists[l].count; ++i) texts.append(QString::fromUtf8(record.lists[l].items[i]));
    for (const IptcDataset& d : record.datasets)
        if (d.text) texts.append(QString::fromUtf8(slotBytes(d)));
    iptcClear(&record);
    for (const QString& text : texts)
        if (expression.match(text).hasMatch()) return true;
    return false;
}

QString iptcChainFieldText(const MetadataBlock* chain, int dataset) {
    int16_t utf8 = 0;
    char* text = iptcGetDataset(chain, dataset, &utf8);
    if (!text) return QString();
    const QString result =
        utf8 ? QString::fromUtf8(text) : decodeCodePageText(text, MetadataTextSettings::instance().iptcCodePage);
    std::free(text);
    return result;
}

QVector<int> iptcLabelledDatasets() {
    QVector<int> datasets;
    for (const DatasetLabel& row : kDatasetLabels) datasets.append(row.dataset);
    return datasets;
}

QString iptcDatasetLabel(int dataset) {
    for (const DatasetLabel& row : kDatasetLabels)
        if (row.dataset == dataset) return QCoreApplication::translate("InfoIptc", row.label);
    return QString();
}

void iptcRecordWriteToChain(MetadataBlock** head, const IptcRecord* record, int mode, bool keepUtf8) {
    if (!head || !record) return;
    if (mode == IptcWriteIimAndXmp || mode == IptcWriteXmpOnly || mode == IptcWriteXmpUpdateIim) {
        iptcRecordToXmpChain(head, record, true);
        if (mode == IptcWriteXmpOnly) return;
    }
    IptcRecord* merged = nullptr;
    if (mode == IptcWriteXmpUpdateIim) {
        merged = static_cast<IptcRecord*>(std::calloc(1, sizeof(IptcRecord)));
        if (!merged) return;
        overlayOnExisting(*head, record, merged);
    }
    const IptcRecord* source = merged ? merged : record;
    IptcRecord* scratch = static_cast<IptcRecord*>(std::calloc(1, sizeof(IptcRecord)));
    if (scratch) {
        scratch->utf8 = source->utf8;
        iptcCopy(scratch, source);
        // The library's copy merges list items that differ only in case; keep every item.
        for (int l = 0; l < kIptcListCount; ++l) replaceList(scratch->lists[l], source->lists[l]);
        if (!keepUtf8) iptcRecordConvertCodec(scratch, 0);
        iptcStoreInChain(head, scratch);
        iptcClear(scratch);
        std::free(scratch);
    }
    if (merged) {
        iptcClear(merged);
        std::free(merged);
    }
}
