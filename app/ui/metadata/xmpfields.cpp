/*
 * Holds the table of editable XMP properties and the stored data around them: each field's history
 * in an ini file and a library of ready texts read from JSON. The catalogue row gives a field its
 * editor kind, path and label, and the path then serves as the key for the history.
 * loadTextLibrary merges files into a library, textLibraryKey picks the entry for a path, and
 * addLibraryMenu turns that entry into a submenu. The three agree on the keys "caption",
 * "keywords" and "all".
 */
#include "app/ui/metadata/xmpfields.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSettings>

using K = XmpFieldKind;

// The table is built at the first call and lives until the program ends, so references to it stay
// valid. Labels are only marked for translation here; xmpFieldLabel translates them at each call,
// so they follow the current language.
const QVector<XmpFieldInfo>& xmpFieldCatalogue() {
    static const QVector<XmpFieldInfo> fields = [] {
        QVector<XmpFieldInfo> f = {
            {"Description", "wDocumentTitle", K::SingleLine, "dc.title", QT_TRANSLATE_NOOP("InfoIptc", "Document title")},
            {"Description", "wAuthor", K::SingleLine, "dc.creator", QT_TRANSLATE_NOOP("InfoIptc", "Author")},
            {"Description", "wAuthorTitle", K::SingleLine, "photoshop.AuthorsPosition",
             QT_TRANSLATE_NOOP("InfoIptc", "Authors position")},
            {"Description", "wDescription", K::MultiLine, "dc.description", QT_TRANSLATE_NOOP("InfoIptc", "Description")},
            {"Description", "wDescriptionWriter", K::SingleLine, "photoshop.CaptionWriter",
             QT_TRANSLATE_NOOP("InfoIptc", "Caption writer")},
            {"Description", "wCopyrightNotice", K::MultiLine, "dc.rights", QT_TRANSLATE_NOOP("InfoIptc", "Copyright Notice")},
            {"Description", "wUsageTerms", K::MultiLine, "xmpRights.UsageTerms",
             QT_TRANSLATE_NOOP("InfoIptc", "Copyright usage terms")},
            {"Description", "wCopyrightUrl", K::SingleLine, "xmpRights.WebStatement",
             QT_TRANSLATE_NOOP("InfoIptc", "Copyright info URL")},
            {"Keywords", "wKeywords", K::List, "dc.subject", QT_TRANSLATE_NOOP("InfoIptc", "Keywords")},
            {"Origin", "wSubLocation", K::SingleLine, "Iptc4xmpCore.Location", QT_TRANSLATE_NOOP("InfoIptc", "Sublocation")},
            {"Origin", "wCity", K::SingleLine, "photoshop.City", QT_TRANSLATE_NOOP("InfoIptc", "City")},
            {"Origin", "wState", K::SingleLine, "photoshop.State", QT_TRANSLATE_NOOP("InfoIptc", "State")},
            {"Origin", "wCountry", K::SingleLine, "photoshop.Country", QT_TRANSLATE_NOOP("InfoIptc", "Country")},
            {"Origin", "wCountryCode", K::SingleLine, "Iptc4xmpCore.CountryCode",
             QT_TRANSLATE_NOOP("InfoIptc", "Country Code")},
            {"Origin", "wCredit", K::SingleLine, "photoshop.Credit", QT_TRANSLATE_NOOP("InfoIptc", "Credit")},
            {"Origin", "wSource", K::SingleLine, "photoshop.Source", QT_TRANSLATE_NOOP("InfoIptc", "Source")},
            {"Origin", "wHeadline", K::MultiLine, "photoshop.Headline", QT_TRANSLATE_NOOP("InfoIptc", "Headline")},
            {"Origin", "wInstructions", K::MultiLine, "photoshop.Instructions",
             QT_TRANSLATE_NOOP("InfoIptc", "Instructions")},
            {"Origin", "wTransmissionRef", K::MultiLine, "photoshop.TransmissionReference",
             QT_TRANSLATE_NOOP("InfoIptc", "Transmission reference")},
            {"Origin", "wSubjectCode", K::SingleLine, "Iptc4xmpCore.SubjectCode",
             QT_TRANSLATE_NOOP("InfoIptc", "Subject code")},
            {"IPTC Contact", "wAddress2", K::SingleLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrExtadr",
             QT_TRANSLATE_NOOP("InfoIptc", "Address")},
            {"IPTC Contact", "wCity2", K::SingleLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity",
             QT_TRANSLATE_NOOP("InfoIptc", "City")},
            {"IPTC Contact", "wState2", K::SingleLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrRegion",
             QT_TRANSLATE_NOOP("InfoIptc", "State")},
            {"IPTC Contact", "wZIP", K::SingleLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrPcode",
             QT_TRANSLATE_NOOP("InfoIptc", "ZIP code")},
            {"IPTC Contact", "wCountry2", K::SingleLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCtry",
             QT_TRANSLATE_NOOP("InfoIptc", "Country")},
            {"IPTC Contact", "wTelephon", K::MultiLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiTelWork",
             QT_TRANSLATE_NOOP("InfoIptc", "Telephone number")},
            {"IPTC Contact", "wEmails", K::MultiLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiEmailWork",
             QT_TRANSLATE_NOOP("InfoIptc", "Email")},
            {"IPTC Contact", "wWebSite", K::MultiLine, "Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiUrlWork",
             QT_TRANSLATE_NOOP("InfoIptc", "Web site")},
            {"IPTC extensions", "wPerson", K::SingleLine, "Iptc4xmpExt.PersonInImage",
             QT_TRANSLATE_NOOP("InfoIptc", "Person in image")},
            {"IPTC extensions", "wExtLocation", K::SingleLine, "Iptc4xmpExt.Sublocation",
             QT_TRANSLATE_NOOP("InfoIptc", "Location")},
            {"IPTC extensions", "wExtCity", K::SingleLine, "Iptc4xmpExt.City", QT_TRANSLATE_NOOP("InfoIptc", "City")},
            {"IPTC extensions", "wExtState", K::SingleLine, "Iptc4xmpExt.ProvinceState",
             QT_TRANSLATE_NOOP("InfoIptc", "State")},
            {"IPTC extensions", "wExtCountry", K::SingleLine, "Iptc4xmpExt.CountryName",
             QT_TRANSLATE_NOOP("InfoIptc", "Country")},
            {"IPTC extensions", "wOrgaName", K::SingleLine, "Iptc4xmpExt.OrganisationInImageName",
             QT_TRANSLATE_NOOP("InfoIptc", "Name of organization represented")},
            {"IPTC extensions", "wOrgaCode", K::SingleLine, "Iptc4xmpExt.OrganisationInImageCode",
             QT_TRANSLATE_NOOP("InfoIptc", "Code of organization represented")},
            {"IPTC extensions", "wEvent", K::SingleLine, "Iptc4xmpExt.Event", QT_TRANSLATE_NOOP("InfoIptc", "Event")},
        };
        // names[i] and paths[i] form one row, so both arrays need the same order and the ten
        // entries the loop below counts.
        static const char* const names[] = {"wCustom1", "wCustom2", "wCustom3", "wCustom4", "wCustom5",
                                            "wCustom6", "wCustom7", "wCustom8", "wCustom9", "wCustom10"};
        static const char* const paths[] = {"fwc.CustomField1", "fwc.CustomField2", "fwc.CustomField3",
                                            "fwc.CustomField4", "fwc.CustomField5", "fwc.CustomField6",
                                            "fwc.CustomField7", "fwc.CustomField8", "fwc.CustomField9",
                                            "fwc.CustomField10"};
        for (int i = 0; i < 10; ++i)
            f.append({"XMP FWC", names[i], K::SingleLine, paths[i], QT_TRANSLATE_NOOP("InfoIptc", "Custom field")});
        return f;
    }();
    return fields;
}

QString xmpFieldLabel(const XmpFieldInfo& field) {
    QString label = QCoreApplication::translate("InfoIptc", field.label);
    const QByteArray path(field.path);
    // The prefix is 15 characters long, so mid(15) leaves the number: "fwc.CustomField10" becomes
    // "Custom field 10" when untranslated.
    if (path.startsWith("fwc.CustomField")) label += QLatin1Char(' ') + QString::fromLatin1(path.mid(15));
    return label;
}

bool xmpFieldShowsHint(const QString& path) {
    return path == QLatin1String("dc.creator") || path == QLatin1String("Iptc4xmpExt.PersonInImage");
}

// The file name is appended as it is, so the folder must end with a separator: "conf/" gives
// "conf/Xmp.ini", but "conf" gives "confXmp.ini". The caller owns the returned object.
std::unique_ptr<QSettings> openXmpFieldSettings(const QString& configFolder) {
    return std::unique_ptr<QSettings>(new QSettings(configFolder + QStringLiteral("Xmp.ini"), QSettings::IniFormat));
}

// Replaces the whole history of one path and its sort flag, under the keys
// XmpEditCombo::loadHistory reads. Other keys, such as the one ending in "_required", are kept.
bool storeXmpFieldHistory(const QString& configFolder, const QString& path, const QStringList& history,
                          bool sorted) {
    const std::unique_ptr<QSettings> settings = openXmpFieldSettings(configFolder);
    // A file that did not parse is left alone rather than rewritten from
    // the part that could be read.
    if (settings->status() != QSettings::NoError) return false;
    // The file is replaced as a whole or not at all; where that is impossible the sync fails
    // instead of writing in place.
    settings->setAtomicSyncRequired(true);
    settings->setValue(path, history);
    settings->setValue(QStringLiteral("%1_sort").arg(path), sorted);
    // Writing now lets the status below tell whether it worked. Left to the destructor, the write
    // would come after the result was returned.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

// Adds the texts of one file to those already in the library, so several files can be loaded in
// turn. A member is either a list, as in {"keywords": ["sea", "sky"]}, or an object of named
// lists, as in {"caption": {"Travel": ["At sea"]}}. A file that cannot be opened is passed over
// without an error text.
void loadTextLibrary(TextLibrary& library, const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Covers two cases: text that is not JSON, which gives a null document, and valid JSON with an
    // array at the top. The library is unchanged in both.
    if (!document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError
                         ? QStringLiteral("%1: %2").arg(path, parseError.errorString())
                         : QStringLiteral("%1: the top level is not an object").arg(path);
        return;
    }
    const QJsonObject top = document.object();
    for (auto member = top.begin(); member != top.end(); ++member) {
        if (member->isObject()) {
            const QJsonObject categories = member->toObject();
            for (auto category = categories.begin(); category != categories.end(); ++category) {
                const QJsonArray texts = category->toArray();
                // toArray() gives an empty array for anything that is not one, so such a category
                // is skipped as well and gets no empty submenu.
                if (texts.isEmpty()) continue;
                // The hash is taken out as a copy, extended and stored again below, because a
                // value inside a QVariant cannot be changed in place. Starting from the stored one
                // keeps the categories added earlier.
                QHash<QString, QStringList> entry = library.value(member.key()).value<QHash<QString, QStringList>>();
                for (const QJsonValue& text : texts) entry[category.key()].append(text.toString());
                library.insert(member.key(), QVariant::fromValue(entry));
            }
        } else {
            const QJsonArray texts = member->toArray();
            // A member holding a bare string or a number also ends here, since only arrays yield
            // texts.
            if (texts.isEmpty()) continue;
            QStringList list = library.value(member.key()).toStringList();
            for (const QJsonValue& text : texts) list.append(text.toString());
            library.insert(member.key(), list);
        }
    }
}

// Only descriptions and keywords have entries of their own; every other path shares "all".
QString textLibraryKey(const QString& path) {
    if (path == QLatin1String("dc.description")) return QStringLiteral("caption");
    if (path == QLatin1String("dc.subject")) return QStringLiteral("keywords");
    return QStringLiteral("all");
}

// Adds a submenu with the texts for key, followed by a separator, or leaves the menu untouched
// when nothing is found.
void addLibraryMenu(const TextLibrary& library, const QString& key, QMenu* menu, const QString& title, int data) {
    if (library.isEmpty()) return;
    auto found = library.constFind(key);
    // A missing "caption" falls back to "all", but missing "keywords" does not, so general texts
    // are not offered as keywords.
    if (found == library.constEnd() && key != QLatin1String("keywords")) found = library.constFind(QStringLiteral("all"));
    if (found == library.constEnd()) return;
    QMenu* sub = menu->addMenu(title);
    auto addTexts = [data](QMenu* target, const QStringList& texts) {
        // Every action carries the same number, so a handler can recognise a library text by the
        // data but has to take the text itself from the action.
        for (const QString& text : texts) target->addAction(text)->setData(data);
    };
    // The stored type tells the two shapes of loadTextLibrary apart: a plain list fills the
    // submenu directly, a hash gives one further submenu per category.
    if (found->type() == QVariant::StringList) {
        addTexts(sub, found->toStringList());
    } else {
        const auto categories = found->value<QHash<QString, QStringList>>();
        // QHash has no defined order, so the categories may appear in any sequence; the texts
        // within one keep the order of the file.
        for (auto it = categories.constBegin(); it != categories.constEnd(); ++it) addTexts(sub->addMenu(it.key()), *it);
    }
    menu->addSeparator();
}
