#include "app/metadata/iptcxmp.h"

#include "app/core/files/codepages.h"
#include "app/xmp/xmp_internal.h"
#include "app/xmp/xmpdocument.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTextCodec>
#include <QTime>

#include <cstring>

using namespace xmpdetail;

namespace {

struct IptcXmpMapRow {
    int dataset;
    const char* ns;
    const char* property;
};

// Searched in this order; the null namespace ends the table.
const IptcXmpMapRow kIptcXmpMap[] = {
    {100, kNsIptcCore, "CountryCode"},
    {92, kNsIptcCore, "Location"},
    {12, kNsIptcCore, "SubjectCode"},
    {80, kNsDc, "creator"},
    {120, kNsDc, "description"},
    {116, kNsDc, "rights"},
    {25, kNsDc, "subject"},
    {5, kNsDc, "title"},
    {85, kNsPhotoshop, "AuthorsPosition"},
    {122, kNsPhotoshop, "CaptionWriter"},
    {15, kNsPhotoshop, "Category"},
    {90, kNsPhotoshop, "City"},
    {101, kNsPhotoshop, "Country"},
    {110, kNsPhotoshop, "Credit"},
    {55, kNsPhotoshop, "DateCreated"},
    {105, kNsPhotoshop, "Headline"},
    {40, kNsPhotoshop, "Instructions"},
    {115, kNsPhotoshop, "Source"},
    {95, kNsPhotoshop, "State"},
    {20, kNsPhotoshop, "SupplementalCategories"},
    {103, kNsPhotoshop, "TransmissionReference"},
    {10, kNsPhotoshop, "Urgency"},
    {30, kNsDynamicMedia, "releaseDate"},
    {0, nullptr, nullptr},
};

// The time dataset that completes a date dataset.
int timeDatasetOf(int dateDataset) { return dateDataset == 55 ? 60 : 35; }

QByteArray slotBytes(const IptcDataset& d) {
    if (!d.text) return QByteArray();
    return QByteArray(d.text, d.length > 0 ? d.length : int(std::strlen(d.text)));
}

// The record's text as UTF-8; code-page texts are in the local 8-bit page.
QByteArray toUtf8(const QByteArray& bytes, bool utf8) {
    if (utf8) return bytes;
    return codecForCodePage(0)->toUnicode(bytes).toUtf8();
}

QByteArray dateValue(const IptcRecord* record, int dataset) {
    const QByteArray text = slotBytes(record->datasets[dataset]);
    if (text.size() != 8) return text;
    const QDate date = QDate::fromString(QString::fromLatin1(text), QStringLiteral("yyyyMMdd"));
    // A text that is no date is carried over as it stands.
    if (!date.isValid()) return text;
    // Stored times carry a zone ("083000+0100"); the XMP value has none.
    const QByteArray timeText = slotBytes(record->datasets[timeDatasetOf(dataset)]).left(6);
    QTime time = QTime::fromString(QString::fromLatin1(timeText), QStringLiteral("hhmmss"));
    if (!time.isValid()) time = QTime(0, 0);
    return QDateTime(date, time).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
}

bool writeRow(XmpPtr xmp, const IptcXmpMapRow& row, const IptcRecord* record, bool keywords) {
    const bool utf8 = record->utf8 == 1;
    if (row.dataset == 25) {
        if (!keywords) return true;
        if (!xmp_delete_property(xmp, kNsDc, "subject") && failed()) return false;
        if (!xmp_delete_property(xmp, kNsLightroom, "hierarchicalSubject") && failed()) return false;
        const IptcList& list = record->lists[kIptcKeywords];
        for (int32_t i = 0; i < list.count; ++i) {
            const QByteArray keyword = toUtf8(QByteArray(list.items[i]), utf8);
            const QList<QByteArray> parts = keyword.split('|');
            QByteArray leaf;
            for (const QByteArray& part : parts)
                if (!part.isEmpty()) leaf = part;
            if (leaf.isEmpty()) continue;
            if (!xmp_append_array_item(xmp, kNsDc, "subject", XMP_PROP_VALUE_IS_ARRAY, leaf.constData(), 0) &&
                failed())
                return false;
            if (!xmp_append_array_item(xmp, kNsLightroom, "hierarchicalSubject", XMP_PROP_VALUE_IS_ARRAY,
                                       keyword.constData(), 0) &&
                failed())
                return false;
        }
        return true;
    }
    if (!xmp_delete_property(xmp, row.ns, row.property) && failed()) return false;
    if (row.dataset == 20) {
        const IptcList& list = record->lists[kIptcSupplementalCategory];
        for (int32_t i = 0; i < list.count; ++i) {
            const QByteArray item = toUtf8(QByteArray(list.items[i]), utf8);
            if (!xmp_append_array_item(xmp, row.ns, row.property, XMP_PROP_VALUE_IS_ARRAY, item.constData(), 0) &&
                failed())
                return false;
        }
        return true;
    }
    const IptcDataset& slot = record->datasets[row.dataset];
    if (!slot.text) return true;
    if (row.dataset == 55 || row.dataset == 30) {
        const QByteArray value = QString::fromLatin1(dateValue(record, row.dataset)).toUtf8();
        return xmp_set_property(xmp, row.ns, row.property, value.constData(), 0) || !failed();
    }
    const QByteArray value = toUtf8(slotBytes(slot), utf8);
    if (row.dataset == 80) {
        if (!xmp_set_property(xmp, row.ns, row.property, nullptr, XMP_PROP_ARRAY_IS_ORDERED) && failed())
            return false;
        return xmp_set_array_item(xmp, row.ns, row.property, 1, value.constData(), 0) || !failed();
    }
    return xmp_set_property(xmp, row.ns, row.property, value.constData(), 0) || !failed();
}

void storeDate(IptcRecord* record, int dataset, const QByteArray& value) {
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$"));
    const QString text = QString::fromUtf8(value);
    if (!form.match(text).hasMatch()) return;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) return;
    iptcSetField(record, dataset, date.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("hh:mm:ss"));
    if (time.isValid())
        iptcSetField(record, timeDatasetOf(dataset), time.toString(QStringLiteral("hhmmss")).toLatin1().constData());
}

void setList(IptcList* list, const QList<QByteArray>& items) {
    iptcListFree(list);
    for (const QByteArray& item : items) iptcListAppend(list, item.constData());
}

// False after a toolkit error, which ends the walk.
bool readRow(XmpPtr xmp, const IptcXmpMapRow& row, IptcRecord* record) {
    XmpString value;
    uint32_t options = 0;
    const bool found = xmp_get_property(xmp, row.ns, row.property, value, &options);
    if (!found && failed()) return false;
    const bool isArray = found && XMP_IS_PROP_ARRAY(options);
    if (row.dataset == 25) {
        if (!found) return true;
        QList<QByteArray> items;
        bool ok = true;
        if (isArray)
            ok = arrayItems(xmp, row.ns, row.property, &items);
        else
            items.append(value.bytes());
        setList(&record->lists[kIptcKeywords], items);
        return ok;
    }
    if (row.dataset == 20) {
        QList<QByteArray> items;
        const bool ok = !isArray || arrayItems(xmp, row.ns, row.property, &items);
        setList(&record->lists[kIptcSupplementalCategory], items);
        return ok;
    }
    if (!found) return true;
    if (row.dataset == 55 || row.dataset == 30) {
        storeDate(record, row.dataset, value.bytes());
        return true;
    }
    QByteArray text = value.bytes();
    if (row.ns == kNsDc && isArray) {
        XmpString first;
        if (!xmp_get_array_item(xmp, row.ns, row.property, 1, first, nullptr)) return !failed();
        text = first.bytes();
    }
    if (!text.isEmpty()) iptcSetField(record, row.dataset, text.constData());
    return true;
}

}  // namespace

bool iptcDatasetHasXmpMapping(int dataset) {
    for (const IptcXmpMapRow* row = kIptcXmpMap; row->ns; ++row)
        if (row->dataset == dataset) return true;
    return false;
}

int iptcDatasetOfXmpPath(const QString& path) {
    if (path == QLatin1String("HierarchicalKeyword") || path == QLatin1String("lr.hierarchicalSubject")) return 25;
    QByteArray ns, name;
    if (!xmpPathToNamespace(path.toUtf8(), &ns, &name)) return 0;
    for (const IptcXmpMapRow* row = kIptcXmpMap; row->ns; ++row)
        if (ns == row->ns && name == row->property) return row->dataset;
    return 0;
}

bool xmpFromIptcRecord(XmpDocument& tree, const MetadataBlock* node, const IptcRecord* record, bool keywords) {
    if (!xmpToolkitReady() || !record) return false;
    ToolkitScope scope;
    if (node && node->data && node->size > 0) {
        XmpPtr parsed = parseNode(node);
        if (!parsed) return false;
        tree.adopt(parsed);
    }
    XmpPtr xmp = tree.handle();
    if (!xmp) return false;
    registerNamespace(kNsLightroom, "lr");
    for (const IptcXmpMapRow* row = kIptcXmpMap; row->ns; ++row)
        if (!writeRow(xmp, *row, record, keywords)) break;
    return true;
}

void iptcRecordToXmpChain(MetadataBlock** head, const IptcRecord* record, bool keywords) {
    if (!xmpToolkitReady() || !record) return;
    MetadataBlock* node = head ? metadataFindOrAdd(head, kMetaXmp, 1) : nullptr;
    if (!node) return;
    ToolkitScope scope;
    XmpDocument tree;
    tree.adopt(xmp_new_empty());
    if (!xmpFromIptcRecord(tree, node, record, keywords)) return;
    storePacket(node, tree.handle());
}

void iptcRecordMirrorToXmpChain(MetadataBlock** head, const IptcRecord* record) {
    if (!xmpToolkitReady() || !record || !head) return;
    ToolkitScope scope;
    MetadataBlock* node = chainFind(*head, kMetaXmp);
    XmpDocument tree;
    tree.adopt(parseNode(node));
    XmpPtr xmp = tree.handle();
    if (!xmp) return;
    registerNamespace(kNsLightroom, "lr");
    const auto present = [xmp](const char* ns, const char* property) {
        XmpString value;
        return xmp_get_property(xmp, ns, property, value, nullptr);
    };
    bool changed = false;
    for (const IptcXmpMapRow* row = kIptcXmpMap; row->ns; ++row) {
        // The keyword row fills both keyword bags: it waits for both to be free.
        if (present(row->ns, row->property) || (row->dataset == 25 && present(kNsLightroom, "hierarchicalSubject")))
            continue;
        const bool held = row->dataset == 25   ? record->lists[kIptcKeywords].count > 0
                          : row->dataset == 20 ? record->lists[kIptcSupplementalCategory].count > 0
                                               : record->datasets[row->dataset].text != nullptr;
        if (!held) continue;
        if (!writeRow(xmp, *row, record, true)) break;
        changed = true;
    }
    if (!changed) return;
    if (!node) node = metadataFindOrAdd(head, kMetaXmp, 1);
    if (node) storePacket(node, xmp);
}

void xmpToIptcRecord(const XmpDocument& tree, IptcRecord* record, bool hierarchy) {
    XmpPtr xmp = tree.handle();
    if (!xmp || !record) return;
    ToolkitScope scope;
    iptcListFree(&record->lists[kIptcKeywords]);
    bool ok = true;
    for (const IptcXmpMapRow* row = kIptcXmpMap; row->ns && ok; ++row) ok = readRow(xmp, *row, record);
    if (!ok || !hierarchy) return;
    QList<QByteArray> paths;
    arrayItems(xmp, kNsLightroom, "hierarchicalSubject", &paths);
    if (!paths.isEmpty()) setList(&record->lists[kIptcKeywords], paths);
}

void iptcRecordFromXmpChain(const MetadataBlock* chain, IptcRecord* record, bool hierarchy) {
    if (!record) return;
    iptcClear(record);
    const MetadataBlock* node = chainFind(chain, kMetaXmp);
    if (!node || !node->data || node->size <= 0) return;
    record->utf8 = 1;
    if (!xmpToolkitReady()) return;
    ToolkitScope scope;
    XmpDocument tree;
    tree.adopt(parseNode(node));
    xmpToIptcRecord(tree, record, hierarchy);
}

void XmpDocument::toIptcRecord(IptcRecord* record, bool hierarchy, bool keep) const {
    if (!record) return;
    if (!keep) {
        const int32_t utf8 = record->utf8;
        iptcClear(record);
        record->utf8 = utf8;
    }
    record->utf8 = 1;
    if (m_xmp) xmpToIptcRecord(*this, record, hierarchy);
}
