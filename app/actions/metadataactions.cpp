/*
 * Changes the metadata chain of a picture in memory: one action removes blocks, one fills IPTC
 * fields from templates and one sets XMP properties. The last two expand their texts first and
 * write afterwards, so a template sees the values from before the action. An IptcRecord is the
 * common form between the IPTC-IIM block and the XMP packet: it is loaded from one of them, edited
 * field by field and written back to the chain. Where both blocks are written, each starts from
 * its own old values, so fields the action does not set survive in both.
 */
#include "app/actions/metadataactions.h"

#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/metadatakeys.h"
#include "app/actions/paramtables.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/core/files/templatedata.h"
#include "app/metadata/descriptionfile.h"
#include "app/metadata/iptcvalues.h"
#include "app/metadata/iptcxmp.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateexpand.h"
#include "app/metadata/templateinfocache.h"
#include "app/xmp/xmpdocument.h"
#include "lib/core/bitmap.h"
#include "lib/ops/metaclean.h"

namespace {
// Owns a zeroed IPTC record for one apply.
struct IptcRecordHolder {
    IptcRecordHolder() { reset(); }
    ~IptcRecordHolder() { iptcClear(record.get()); }
    // Zeroes without releasing anything, so a filled record has to go through iptcClear first, as
    // ProcessConvertIptc::apply does. The constructor may call it because the member initialiser
    // has already allocated the record.
    void reset() {
        std::memset(record.get(), 0, sizeof(IptcRecord));
        record->utf8 = 1;
    }
    std::unique_ptr<IptcRecord> record{new IptcRecord};
};
}  // namespace

// Translates the panel's bits one by one and drops bits the table does not list. Panel flags 0x6,
// for example, become kCleanExif | kCleanXmp.
uint32_t cleanMetaLibraryFlags(int32_t panelFlags) {
    static const struct {
        int32_t panel;
        uint32_t library;
    } kBits[] = {{0x1, 0x10}, {0x2, kCleanExif}, {0x4, kCleanXmp}, {0x8, kCleanExifThumbnail},
                 {0x10, kCleanIptc}, {0x20, kCleanIcc}};
    uint32_t flags = 0;
    for (const auto& b : kBits)
        if (panelFlags & b.panel) flags |= b.library;
    return flags;
}

QString xmpPathFromActionKey(const QString& key) {
    QString path = key;
    // Double underscores have to go first, or the next step would turn them into two dots.
    // "xmpRights_UsageTerms" becomes "xmpRights.UsageTerms", and "a_B__c_D" becomes "a.B/c.D".
    path.replace(QStringLiteral("__"), QStringLiteral("/"));
    path.replace(QLatin1Char('_'), QLatin1Char('.'));
    return path;
}

bool xmpPathIsLanguageAlternative(const QString& path) {
    static const char* const kPaths[] = {"dc.title", "dc.description", "dc.rights", "xmpRights.UsageTerms"};
    for (const char* p : kPaths)
        if (path == QLatin1String(p)) return true;
    return false;
}

bool xmpActionOptionKey(const char* key) {
    return !std::strcmp(key, kXmpOptionAddKeywords) || !std::strcmp(key, kXmpOptionOnlyEmpty) ||
           !std::strcmp(key, kXmpOptionMode);
}

int xmpActionFlags(const ActionParams& params) {
    // Parameters from before the options read as off.
    const bool add = params.find(kXmpOptionAddKeywords) && paramBool(params, kXmpOptionAddKeywords);
    const bool onlyEmpty = params.find(kXmpOptionOnlyEmpty) && paramBool(params, kXmpOptionOnlyEmpty);
    return (add ? XmpApplyAddKeywords : 0) | (onlyEmpty ? XmpApplyOnlyEmpty : 0);
}

int xmpActionMode(const ActionParams& params) {
    // A missing key or any number other than 1 counts as mode 0, which leaves the IPTC-IIM block
    // alone.
    return params.find(kXmpOptionMode) && paramInt(params, kXmpOptionMode) == 1 ? 1 : 0;
}

namespace {
constexpr int kKeywordsDataset = 25;  // IPTC-IIM 2:25

bool isKeywordList(const QString& path) {
    return path == QLatin1String("dc.subject") || path == QLatin1String("lr.hierarchicalSubject");
}

bool holdsValue(const QVariant& value) {
    // A list counts as filled as soon as it has an item, even an empty text; other values are
    // judged by their text.
    return value.type() == QVariant::StringList ? !value.toStringList().isEmpty() : !value.toString().isEmpty();
}
}  // namespace

QString applyXmpProperties(MetadataBlock** head, const QMap<QString, QVariant>& properties, int flags, int) {
    if (!head) return QString();
    XmpDocument tree(*head);
    // Writing a fresh packet would throw away whatever the old one held.
    if (!tree.handle())
        return QStringLiteral("the picture's XMP packet cannot be read (%1), so its fields were not set; "
                              "\"Clean metadata\" with XMP before this action starts a new packet")
            .arg(tree.unreadableReason());
    // A snapshot from before the first write, so a property set in the loop does not count as
    // already filled for a later one. It is read only when one of the two flags needs it.
    const QMap<QString, QVariant> before = (flags & (XmpApplyAddKeywords | XmpApplyOnlyEmpty))
                                               ? tree.propertyMap()
                                               : QMap<QString, QVariant>();
    // The file's hierarchical keywords take precedence and the flat list stands in when there are
    // none. With both flags off the list is empty.
    QStringList oldKeywords = before.value(QStringLiteral("lr.hierarchicalSubject")).toStringList();
    if (oldKeywords.isEmpty()) oldKeywords = before.value(QStringLiteral("dc.subject")).toStringList();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        QStringList items = it.value().toStringList();
        const bool addKeywords = (flags & XmpApplyAddKeywords) && isKeywordList(it.key());
        if (addKeywords) {
            // Added to the file's own list, each keyword once.
            QStringList merged = before.value(it.key()).toStringList();
            // A file with a and b and an action with b and c give a, b, c: the old order stays and
            // new keywords follow.
            for (const QString& k : items)
                if (!merged.contains(k)) merged.append(k);
            items = merged;
        }
        if (it.key() == QLatin1String("HierarchicalKeyword")) {
            if (flags & XmpApplyAddKeywords) {
                for (const QString& k : items)
                    if (!oldKeywords.contains(k)) oldKeywords.append(k);
                // The tree gets the complete list, old keywords included, rather than just the
                // additions.
                items = oldKeywords;
            } else if ((flags & XmpApplyOnlyEmpty) && !oldKeywords.isEmpty()) {
                continue;
            }
            tree.setKeywordsFromHierarchy(items);
            continue;
        }
        // Added keywords overwrite nothing: "only empty fields" leaves them be.
        if ((flags & XmpApplyOnlyEmpty) && !addKeywords &&
            (it.key() == QLatin1String("xmp.Rating") ? tree.rating() >= 0 : holdsValue(before.value(it.key()))))
            continue;
        // A title split at its semicolons by the editor is still one text.
        if (xmpPathIsLanguageAlternative(it.key()))
            tree.setLocalizedText(it.key(), items.isEmpty() ? it.value().toString() : items.join(QStringLiteral("; ")));
        else if (items.size() > 1)
            tree.setPropertyList(it.key(), items);
        else
            tree.setProperty(it.key(), items.isEmpty() ? it.value().toString() : items.first());
    }
    // Written once after all properties are set; an empty tree is not written.
    if (!tree.isEmpty()) tree.writeToChain(head);
    return QString();
}

ApplyResult ProcessConvertCleanMeta::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    const int32_t flags = paramInt(params, kCleanMetadataFlags);
    if (!image) return false;
    // The comment is a field of the bitmap and not part of the metadata chain, so it is released
    // here. Clearing the pointer keeps later code from using or freeing it again.
    if ((flags & 0x1) && image->comment) {
        std::free(image->comment);
        image->comment = nullptr;
    }
    return metadataCleanByFlags(&image->metadata, cleanMetaLibraryFlags(flags)) == kImageOk;
}

namespace {
// A field's key (iimFieldKey) written as apply looks it up.
bool isIimFieldKey(const QByteArray& key) {
    // The sizes 4 to 6 are the three characters of the prefix plus one to three digits.
    if (!key.startsWith(kIimFieldKeyPrefix) || key.size() < 4 || key.size() > 6) return false;
    bool ok = false;
    const int n = key.mid(3).toInt(&ok);
    // Comparing with the number written out again rejects spellings that toInt accepts but apply
    // would not find: "id_05" parses as 5, yet "5" differs from "05".
    return ok && n >= 1 && n <= 255 && key.mid(3) == QByteArray::number(n);
}
}  // namespace

QString ProcessConvertIptc::keyProblem(const ActionParams& params) const {
    ActionParams options;
    // Field keys are left out of the copy, so the general check judges only the remaining options
    // and does not report id_1 to id_255 as unknown.
    for (int i = 0; i < params.size(); ++i)
        if (!isIimFieldKey(params.keyAt(i))) options.valueRef(params.keyAt(i).constData()) = params.valueAt(i);
    const QString problem = ProcessBase::keyProblem(options);
    if (problem.isEmpty()) return problem;
    return problem + QStringLiteral("; the fields are id_1 to id_255, each an IIM dataset's number");
}

ApplyResult ProcessConvertIptc::apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                                      ApplyContext*) const {
    const int mode = paramInt(params, kIPTCIIMXMPMode);
    const bool replace = paramBool(params, kIPTCIIMXMPReplace);
    const bool keepKeywords = paramBool(params, kIPTCIIMXMPKeepKeywords);
    if (!image || mode < IptcWriteIimOnly || mode > IptcWriteXmpUpdateIim) return false;

    IptcRecordHolder holder;
    IptcRecord* record = holder.record.get();
    // The record starts from the block that leads in the chosen mode: IPTC-IIM for modes numbered
    // below IptcWriteXmpOnly, XMP for the rest. The comparison depends on the numeric order of the
    // mode constants.
    if (mode < IptcWriteXmpOnly) iptcRecordLoad(image->metadata, record, 1);
    else
        iptcRecordFromXmpChain(image->metadata, record, false);
    record->utf8 = 1;

    // Every placeholder of a field stands for its value before this action:
    // the texts are all taken now, before the first field changes.
    const QMap<int, QString> names = placeholderTagNameMap();
    QMap<int, QString> before;
    for (int n = 1; n <= 255; ++n) {
        const QString text = iptcRecordFieldText(record, n);
        if (!text.isEmpty()) before.insert(n, text);
    }
    // Has to follow the snapshot above, so that placeholders still find the old values even when
    // all fields are dropped.
    if (replace) {
        iptcClear(record);
        holder.reset();
    }

    TemplateInfoCache cache;
    TemplateData data{QString()};  // no item, image or metadata: facts come from the cache
    data.flags = 0;
    data.counter = -1;
    data.slashInDates = 0;  // optional groups are recognised
    data.itemCache = &cache;

    QMap<int, QString> fields;
    for (int n = 1; n <= 255; ++n) {
        const QByteArray key = iimFieldKey(n);
        const QVariant* value = params.find(key.constData());
        if (!value) continue;
        QString text = value->toString();
        // Replaces the name of a field in braces by that field's old text. A field that had no
        // text keeps its placeholder, which then goes to expandTemplate with the rest.
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            const auto old = before.constFind(it.key());
            if (old != before.cend()) text.replace(QLatin1Char('{') + it.value() + QLatin1Char('}'), old.value());
        }
        QString expanded;
        expandTemplate(text, &expanded, QString(), sourcePath, data);
        iptcRecordSetFieldText(record, n, expanded, keepKeywords);
        // Kept for the second record below, so both blocks get the same text and no template is
        // expanded twice.
        fields.insert(n, expanded);
    }
    // The XMP keywords are rewritten only when this action sets keywords:
    // their hierarchy does not pass through the record.
    const bool keywords = replace || fields.contains(25);
    if (mode == IptcWriteIimOnly) {
        iptcRecordWriteToChain(&image->metadata, record, mode, true);
    } else if (mode == IptcWriteXmpOnly) {
        iptcRecordToXmpChain(&image->metadata, record, keywords);
    } else {
        // Both blocks: each keeps its own values of the fields this action
        // does not set, also where the other block lacks them.
        IptcRecordHolder otherHolder;
        IptcRecord* other = otherHolder.record.get();
        // With replace set, the second record stays empty too, and both blocks end up with this
        // action's fields only.
        if (!replace) {
            if (mode == IptcWriteIimAndXmp) iptcRecordFromXmpChain(image->metadata, other, false);
            else
                iptcRecordLoad(image->metadata, other, 1);
        }
        other->utf8 = 1;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            iptcRecordSetFieldText(other, it.key(), it.value(), keepKeywords);
        // Pairs each record with the block it was loaded from. In IptcWriteIimAndXmp record came
        // from IPTC-IIM and other from XMP; in the remaining mode it is the other way round.
        // Swapping them would carry one block's untouched fields into the other.
        const bool iimFirst = mode == IptcWriteIimAndXmp;
        iptcRecordToXmpChain(&image->metadata, iimFirst ? other : record, keywords);
        iptcRecordWriteToChain(&image->metadata, iimFirst ? record : other, IptcWriteIimOnly, true);
    }
    return true;
}

QString ProcessConvertXMP::paramProblem(const ActionParams& params) const {
    const QString options = ProcessBase::paramProblem(params);
    if (!options.isEmpty()) return options;
    for (int i = 0; i < params.size(); ++i) {
        const QByteArray& key = params.keyAt(i);
        // Keys the table or the action list knows are accepted here. Any other key ends in one of
        // the two messages below, and fits only decides which.
        if (isActionListStateKey(key) || findParamRule(paramRules(), key.constData())) continue;
        // Each step of a path is "prefix.Name" with a prefix whose namespace is known.
        const QString path = xmpPathFromActionKey(QString::fromLatin1(key));
        bool fits = true;
        for (const QString& step : path.split(QLatin1Char('/'))) {
            const int dot = step.indexOf(QLatin1Char('.'));
            const QString name = step.mid(dot + 1);
            // Allows exactly one dot per step, after a known prefix. "dc_title" gives "dc.title"
            // and fits; "title" has no dot, and "dc_my_title" leaves a second dot in the name.
            fits = fits && dot > 0 && xmpPrefixKnown(step.left(dot).toLatin1()) && !name.isEmpty() &&
                   (name.at(0).isLetter() || name.at(0) == QLatin1Char('_')) && !name.contains(QLatin1Char('.'));
        }
        if (!fits)
            return QStringLiteral("<%1> is no XMP field: a key is prefix_Name (\"dc_title\", "
                                  "\"photoshop_City\"), \"__\" between the steps of a structure")
                .arg(QString::fromLatin1(key));
        // A well-formed path of a known namespace that the action does not
        // write is most often a misspelled field.
        return QStringLiteral(
                   "<%1> is no field of the XMP action: %2 is not among its fields (docs/reference.md lists them)")
            .arg(QString::fromLatin1(key), path);
    }
    return QString();
}

// Unknown keys are left to paramProblem, which can name the field path in its message.
QString ProcessConvertXMP::keyProblem(const ActionParams&) const { return QString(); }

ApplyResult ProcessConvertXMP::apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                                     ApplyContext* context) const {
    if (!image) return false;
    QMap<QString, QVariant> properties;
    for (int i = 0; i < params.size(); ++i) {
        // The action list's own state keys and the options are no properties.
        if (isActionListStateKey(params.keyAt(i)) || xmpActionOptionKey(params.keyAt(i).constData()))
            continue;
        const QString path = xmpPathFromActionKey(QString::fromLatin1(params.keyAt(i)));
        const QVariant& value = params.valueAt(i);

        TemplateData data(sourcePath, image);
        data.flags = TemplateFromItem;
        data.counter = context ? context->counter : 0;
        if (context) data.outputName = context->outputName;
        {
            DescriptIonFile annotations;
            data.annotation = annotations.comment(sourcePath);
            data.flags |= TemplateAnnotationValid;
        }
        const QStringList items = value.toStringList();
        const QString text = items.size() == 1 ? items.first() : value.toString();
        // Only a single, non-empty text is expanded as a template. An empty value is passed on as
        // it is, so a field can be set to an empty text.
        if (!text.isEmpty() && items.size() <= 1) {
            QString expanded;
            expandTemplate(text, &expanded, QString(), sourcePath, data);
            properties.insert(path, expanded);
        } else {
            // Lists of several items are stored as they are.
            properties.insert(path, value);
        }
    }
    // Every template has been expanded by now, so none of them sees a half-changed packet. If the
    // packet cannot be read, the action ends here and the IPTC-IIM block stays as it was.
    const QString unwritten = applyXmpProperties(&image->metadata, properties, xmpActionFlags(params), 0);
    if (!unwritten.isEmpty()) return ApplyResult::failed(unwritten);
    if (xmpActionMode(params) == 1) {
        // The IPTC-IIM block takes the datasets of the properties just
        // written; every other dataset keeps its value, also where the XMP
        // packet has none.
        IptcRecordHolder holder, written;
        iptcRecordLoad(image->metadata, holder.record.get(), 1);
        holder.record->utf8 = 1;
        // Read from the packet after it was written, so this record holds the new values, while
        // holder has the old IPTC-IIM ones.
        XmpDocument(image->metadata).toIptcRecord(written.record.get(), true, false);
        const int flags = xmpActionFlags(params);
        bool changed = false;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            const int dataset = iptcDatasetOfXmpPath(it.key());
            // Properties without an IPTC-IIM counterpart exist only in the packet and are skipped.
            if (!dataset) continue;
            const QString old = iptcRecordFieldText(holder.record.get(), dataset);
            // The IPTC-IIM block follows the same switches as the packet:
            // added keywords overwrite nothing, any other filled field stays.
            const bool addKeywords = (flags & XmpApplyAddKeywords) && dataset == kKeywordsDataset;
            if ((flags & XmpApplyOnlyEmpty) && !addKeywords && !old.isEmpty()) continue;
            if (addKeywords) {
                // This action's keywords, not the packet's own, are what is added.
                const QStringList had = old.split(QLatin1Char(';'), Qt::SkipEmptyParts);
                QStringList added;
                for (const QString& item : it.value().toStringList()) {
                    // "Animals|Birds|Heron" becomes "Heron". Without a bar lastIndexOf returns -1,
                    // so the text is taken from position 0 and stays whole.
                    const QString k = item.mid(item.lastIndexOf(QLatin1Char('|')) + 1);  // a hierarchy's leaf
                    if (!k.isEmpty() && !had.contains(k) && !added.contains(k)) added.append(k);
                }
                if (added.isEmpty()) continue;
                // Passes only the keywords the block lacks, with the flag that the IPTC action
                // fills from its keep-keywords switch.
                iptcRecordSetFieldText(holder.record.get(), dataset, added.join(QLatin1Char(';')), true);
            } else {
                iptcRecordTakeDataset(holder.record.get(), written.record.get(), dataset);
            }
            changed = true;
        }
        // When no dataset was touched, the block is not rewritten.
        if (changed) iptcRecordWriteToChain(&image->metadata, holder.record.get(), IptcWriteIimOnly, true);
    }
    return true;
}

// The arguments of the command-line converter (commandargs.h).
namespace {
QString cleanMetadataCommandLine(const ActionParams& p) {
    // Prints the library's flags as a decimal number, using the same translation as apply, so both
    // clean the same blocks for the same panel setting.
    return QStringLiteral("-clean %1").arg(cleanMetaLibraryFlags(paramInt(p, kCleanMetadataFlags)));
}
}  // namespace

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kCleanMetadataAction = BRIMSEL_ACTION(ProcessConvertCleanMeta, "Clean metadata",
    CategoryMetadata, nullptr, kCleanMetadataParams, cleanMetadataCommandLine);
// The last argument is the command-line function; this action and the XMP action have none.
const ActionCatalogueEntry kIPTCIIMXMPAction = BRIMSEL_ACTION(ProcessConvertIptc, "IPTC-IIM/XMP", CategoryMetadata,
    nullptr, kIPTCIIMXMPParams, nullptr);
const ActionCatalogueEntry kXMPAction =
    BRIMSEL_ACTION(ProcessConvertXMP, "XMP", CategoryMetadata, nullptr, kXMPParams, nullptr);
