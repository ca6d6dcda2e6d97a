#pragma once
// The XMP editor's field catalogue, its settings file "Xmp.ini" and the text
// library "iptc_library.json" that the fields' context menus offer.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

class QMenu;
class QSettings;

enum class XmpFieldKind { SingleLine, List, MultiLine };

struct XmpFieldInfo {
    const char* tab;
    const char* objectName;
    XmpFieldKind kind;
    const char* path;
    const char* label;  // untranslated, context "InfoIptc"
};

// The registered fields, tab by tab in their order on the tab (custom fields
// included; their labels get " 1" to " 10" after translation).
const QVector<XmpFieldInfo>& xmpFieldCatalogue();
// The translated label of a catalogue field.
QString xmpFieldLabel(const XmpFieldInfo& field);
// Fields that show the separator hint.
bool xmpFieldShowsHint(const QString& path);

// "Xmp.ini" in the configuration folder, opened in INI format.
std::unique_ptr<QSettings> openXmpFieldSettings(const QString& configFolder);
// Stores a field's value history and sort choice back into "Xmp.ini",
// keeping every other key. The file is replaced only once the new one is
// complete; false when it could not be written or the old one did not parse.
bool storeXmpFieldHistory(const QString& configFolder, const QString& path, const QStringList& history,
                          bool sorted);

// Library name to a list of texts (QStringList) or to categories
// (QHash<QString, QStringList> in a QVariant).
typedef QHash<QString, QVariant> TextLibrary;

// Reads "iptc_library.json"; a missing file gives an empty library, a
// malformed one an empty library and a message in `error`.
void loadTextLibrary(TextLibrary& library, const QString& path, QString* error = nullptr);
// The library entry for a field: "caption", "keywords" or "all".
QString textLibraryKey(const QString& path);
// Adds the texts for `key` as a submenu and a separator; nothing when none.
void addLibraryMenu(const TextLibrary& library, const QString& key, QMenu* menu, const QString& title, int data);
