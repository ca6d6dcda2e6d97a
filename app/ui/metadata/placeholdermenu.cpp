#include "app/ui/metadata/placeholdermenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTextEdit>

#include "app/metadata/placeholders.h"
#include "app/ui/window/historycombos.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"

namespace {

constexpr PlaceholderMenuRow kEnd = {nullptr, 0, nullptr};
#define SEPARATOR {"", 0, nullptr}

const PlaceholderMenuRow kDateLetters[] = {
    {"Y - Year", 182, nullptr},
    {"y - Year without century (00-99)", 183, nullptr},
    {"m - Month as decimal (01-12)", 184, nullptr},
    {"d - Day as decimal (01-31)", 185, nullptr},
    SEPARATOR,
    {"H - Hour (01-24)", 186, nullptr},
    {"h - Hour (01-12)", 187, nullptr},
    {"M - Minute (00-59)", 188, nullptr},
    {"S - Second (00-59)", 189, nullptr},
    SEPARATOR,
    {"B - Month name (eg. february)", 190, nullptr},
    {"b - Abbreviated month name (eg. feb)", 191, nullptr},
    {"A - Weekday name (eg. wednesday)", 192, nullptr},
    {"a - Abbreviated weekday name (eg. wed)", 193, nullptr},
    SEPARATOR,
    {"Y-m-d-H-M-S", -1, nullptr},
    {"Y_m_d_H_M_S", -2, nullptr},
    kEnd,
};

const PlaceholderMenuRow kExtra[] = {
    {"Create date", 249, nullptr},
    {"Modify date", 250, nullptr},
    {"File index", 14, nullptr},
    {"Zoom", 15, nullptr},
    {"Current date", 17, nullptr},
    {"Check status", 18, nullptr},
    {"Rating", 19, nullptr},
    {"Rating (number)", 21, nullptr},
    {"Color label", 20, nullptr},
    {"Color label (number)", 22, nullptr},
    {"Categories", 23, nullptr},
    kEnd,
};

const PlaceholderMenuRow kImage[] = {
    {"Format", 24, nullptr},        {"Color model", 47, nullptr},  {"Compression", 48, nullptr},
    {"Width", 25, nullptr},         {"Height", 26, nullptr},       {"BPP", 27, nullptr},
    {"Comment", 28, nullptr},       {"DPI", 36, nullptr},          {"DPI-X", 37, nullptr},
    {"DPI-Y", 38, nullptr},         {"Width (inch)", 39, nullptr}, {"Height (inch)", 40, nullptr},
    {"Width (cm)", 41, nullptr},    {"Height (cm)", 42, nullptr},  {"Width (mm)", 43, nullptr},
    {"Height (mm)", 44, nullptr},   {"Ratio", 29, nullptr},        {"Ratio Decimal", 32, nullptr},
    {"Width/Height Ratio", 30, nullptr}, {"Height/Width Ratio", 31, nullptr}, {"MPixels", 45, nullptr},
    kEnd,
};

const PlaceholderMenuRow kSavedImage[] = {
    {"Width", 194, nullptr},        {"Height", 195, nullptr},        {"BPP", 196, nullptr},
    {"DPI", 197, nullptr},          {"Width (inch)", 198, nullptr},  {"Height (inch)", 199, nullptr},
    {"Width (cm)", 200, nullptr},   {"Height (cm)", 201, nullptr},
    kEnd,
};

const PlaceholderMenuRow kExifCamera[] = {
    {"Maker", 68, nullptr},
    {"Model", 69, nullptr},
    {"Artist", 70, nullptr},
    {"Copyright", 71, nullptr},
    {"Date/time modified", 73, nullptr},
    {"Orientation", 74, nullptr},
    {"X-Resolution", 75, nullptr},
    {"Y-Resolution", 76, nullptr},
    {"Resolution unit", 77, nullptr},
    {"Primary chromaticities", 78, nullptr},
    {"YCbCr-Coefficients", 79, nullptr},
    {"YCbCr-Positioning", 80, nullptr},
    {"Ref. black/white", 81, nullptr},
    {"Software", 82, nullptr},
    SEPARATOR,
    {"LensID", 67, nullptr},
    SEPARATOR,
    {"XP Title", 83, nullptr},
    {"XP Comment", 84, nullptr},
    {"XP Author", 85, nullptr},
    {"XP Keywords", 86, nullptr},
    {"XP Subject", 87, nullptr},
    kEnd,
};

const PlaceholderMenuRow kExifImage[] = {
    {"User comment", 88, nullptr},
    {"Date taken", 89, nullptr},
    {"Date digitized", 90, nullptr},
    {"Exposure Time (s)", 91, nullptr},
    {"Exposure Program", 92, nullptr},
    {"Exposure Mode", 93, nullptr},
    {"Exposure Bias", 94, nullptr},
    {"Exposure Index", 95, nullptr},
    {"F-Number", 96, nullptr},
    {"Focal length (mm)", 97, nullptr},
    {"35mm Focal length", 98, nullptr},
    {"ISO Value", 99, nullptr},
    {"Shutter speed (s)", 100, nullptr},
    {"Aperture", 101, nullptr},
    {"Max. aperture", 102, nullptr},
    {"Colour space", 103, nullptr},
    {"Digital zoom", 104, nullptr},
    {"Subject Distance (m)", 105, nullptr},
    {"Subject Distance Range", 106, nullptr},
    {"Subject location", 107, nullptr},
    {"Flash", 108, nullptr},
    {"Flash energy", 109, nullptr},
    {"Metering mode", 110, nullptr},
    {"Gain control", 111, nullptr},
    {"Light source", 112, nullptr},
    {"White balance", 113, nullptr},
    {"Contrast", 114, nullptr},
    {"Saturation", 115, nullptr},
    {"Sharpness", 116, nullptr},
    {"Brightness", 117, nullptr},
    {"Spectral sensitivity", 118, nullptr},
    {"Spatial freq. response", 119, nullptr},
    {"Sensing method", 120, nullptr},
    {"File source", 121, nullptr},
    {"CFA pattern", 122, nullptr},
    {"Custom rendered", 123, nullptr},
    {"Device settings desc.", 124, nullptr},
    {"Scene type", 125, nullptr},
    {"Scene capture type", 126, nullptr},
    {"Image-ID", 127, nullptr},
    {"Image width", 128, nullptr},
    {"Image height", 129, nullptr},
    {"Image description", 130, nullptr},
    {"Components configuration", 131, nullptr},
    {"Photometric interpretation", 132, nullptr},
    {"Focal Plane X-Resolution", 133, nullptr},
    {"Focal Plane Y-Resolution", 134, nullptr},
    {"Focal Plane Res. Unit", 135, nullptr},
    {"EXIF Version", 136, nullptr},
    {"White point", 137, nullptr},
    {"Lens Make", 148, nullptr},
    {"Lens Model", 149, nullptr},
    {"SubSecTime", 151, nullptr},
    {"SubSecTime Original", 152, nullptr},
    {"SubSecTime Digitized", 153, nullptr},
    kEnd,
};

const PlaceholderMenuRow kExifGps[] = {
    {"Latitude ref.", 138, nullptr},    {"Latitude", 139, nullptr},   {"Latitude (value)", 146, nullptr},
    {"Longitude ref.", 140, nullptr},   {"Longitude", 141, nullptr},  {"Longitude (value)", 147, nullptr},
    {"Altitude ref.", 142, nullptr},    {"Altitude", 143, nullptr},   {"Direction ref.", 144, nullptr},
    {"Direction", 145, nullptr},        {"Location Code", 150, nullptr},
    kEnd,
};

const PlaceholderMenuRow kIptcCaption[] = {
    {"Caption", 154, nullptr},
    {"Caption writer", 155, nullptr},
    {"Headline", 156, nullptr},
    {"Special instructions", 157, nullptr},
    kEnd,
};

const PlaceholderMenuRow kIptcKeywords[] = {
    {"Keywords", 158, nullptr},
    {"Category", 159, nullptr},
    {"Supplemental categories", 160, nullptr},
    kEnd,
};

const PlaceholderMenuRow kIptcCredits[] = {
    {"Copyright", 161, nullptr}, {"Byline", 162, nullptr}, {"Byline title", 163, nullptr},
    {"Credit", 164, nullptr},    {"Source", 165, nullptr}, kEnd,
};

const PlaceholderMenuRow kIptcStatus[] = {
    {"Edit status", 166, nullptr}, {"Priority", 167, nullptr}, {"Cycle", 168, nullptr},
    {"Fixture ID", 169, nullptr},  {"Program", 170, nullptr},  kEnd,
};

const PlaceholderMenuRow kIptcOrigin[] = {
    {"Document title", 171, nullptr},
    {"Created date", 172, nullptr},
    {"Released date", 173, nullptr},
    {"City", 174, nullptr},
    {"Location", 175, nullptr},
    {"State", 176, nullptr},
    {"Country", 177, nullptr},
    {"Country code", 178, nullptr},
    {"Original transmission reference", 179, nullptr},
    {"Contact", 180, nullptr},
    {"Content location", 181, nullptr},
    kEnd,
};

const PlaceholderMenuRow kXmp[] = {
    {"Creator", 204, nullptr},       {"Description", 205, nullptr},     {"Copyright", 206, nullptr},
    {"Subject", 207, nullptr},       {"Title", 208, nullptr},           {"Authors position", 209, nullptr},
    {"Caption writer", 210, nullptr}, {"City", 211, nullptr},           {"Country", 212, nullptr},
    {"Credit", 213, nullptr},        {"Headline", 214, nullptr},        {"Instructions", 215, nullptr},
    {"Source", 216, nullptr},        {"State", 217, nullptr},           kEnd,
};

const PlaceholderMenuRow kRoot[] = {
    {"# - Numeric enumerator", 1, nullptr},
    {"Date format variables", 0, kDateLetters},
    SEPARATOR,
    {"Filename", 2, nullptr},
    {"Filename (with extension)", 3, nullptr},
    {"Filename (last number)", 4, nullptr},
    {"Folder", 5, nullptr},
    {"Folder name", 6, nullptr},
    {"Accessed date", 7, nullptr},
    {"Creation date", 8, nullptr},
    {"Modified date", 9, nullptr},
    {"Size (Auto)", 12, nullptr},
    {"Size (Bytes)", 10, nullptr},
    {"Size (kB)", 11, nullptr},
    {"Type", 46, nullptr},
    {"Annotation", 13, nullptr},
    {"Output filename", 202, nullptr},
    {"Output filename (with extension)", 203, nullptr},
    {"Extra", 0, kExtra},
    SEPARATOR,
    {"Image", 0, kImage},
    {"Saved Image", 0, kSavedImage},
    {"EXIF - Camera", 0, kExifCamera},
    {"EXIF - Image", 0, kExifImage},
    {"EXIF - GPS", 0, kExifGps},
    {"IPTC - Caption", 0, kIptcCaption},
    {"IPTC - Keywords&&Categories", 0, kIptcKeywords},
    {"IPTC - Credits", 0, kIptcCredits},
    {"IPTC - Status", 0, kIptcStatus},
    {"IPTC - Origin", 0, kIptcOrigin},
    {"XMP", 0, kXmp},
    kEnd,
};

#undef SEPARATOR

bool isDateLetter(int id) { return (id >= 182 && id <= 193) || id == -1 || id == -2; }

bool hidden(const PlaceholderMenuRow& row, int filter) {
    if (row.children == kSavedImage) return !(filter & MenuSavedImage);
    if (row.children == kXmp) return !(filter & MenuXmp);
    if (row.children) return false;
    switch (row.id) {
    case 14: return filter & MenuNoFileIndex;
    case 15: return filter & MenuNoZoom;
    case 1: return filter & MenuNoCounter;
    case 202: case 203: return !(filter & MenuOutputNames);
    default: return row.id >= 18 && row.id <= 23 && (filter & MenuNoStatus);
    }
}

// Menu entries and their translation contexts.
const char* treeContext(int id) {
    if (id >= PlaceholderExifFirst && id <= PlaceholderExifLast) return "InfoExif";
    if (id == 0 || id == 1 || (id >= 182 && id <= 193)) return "MenuTemplate";
    if ((id >= PlaceholderIptcFirst && id <= PlaceholderIptcLast) || (id >= PlaceholderXmpFirst && id <= 247))
        return "InfoIptc";
    return "Info";
}

const char* listContext(int id) {
    if (id >= PlaceholderExifFirst && id <= PlaceholderExifLast) return "InfoExif";
    if (id >= PlaceholderIptcFirst && id <= PlaceholderIptcLast) return "InfoIptc";
    if (id == 0 || id == 1 || (id >= 182 && id <= 193)) return "MenuTemplate";
    return "Info";
}

QString bracedName(int id) {
    const char* name = placeholderName(id);
    return name ? QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}') : QString();
}

// The text an id inserts; empty for an id without one.
QString insertedText(int id, bool* dateLetters) {
    static const char kLetters[] = "YymdHhMSBbAa";
    *dateLetters = isDateLetter(id);
    if (id >= 182 && id <= 193) return QString(QLatin1Char(kLetters[id - 182]));
    if (id == -1) return QStringLiteral("Y-m-d-H-M-S");
    if (id == -2) return QStringLiteral("Y_m_d_H_M_S");
    switch (id) {
    case 0: return QString();
    case 1: return QStringLiteral("#");
    case 73: return QStringLiteral("EXIF:Date [Y-m-d_H-M-S]");
    case 89: return QStringLiteral("EXIF:Date Taken [Y-m-d_H-M-S]");
    case 90: return QStringLiteral("EXIF:Date Digitized [Y-m-d_H-M-S]");
    default: {
        const char* name = placeholderName(id);
        return name ? QString::fromLatin1(name) : QString();
    }
    }
}

}  // namespace

const PlaceholderMenuRow* placeholderMenuRoot() { return kRoot; }

ThemedMenu* placeholderMenuTree(QWidget* parent, const char* title, const PlaceholderMenuRow* rows, int filter,
                                bool dataAsId) {
    auto* menu = new ThemedMenu(QCoreApplication::translate("MenuTemplate", title), parent);
    for (const PlaceholderMenuRow* row = rows; row->label; ++row) {
        if (hidden(*row, filter)) continue;
        if (row->children) {
            menu->addMenu(placeholderMenuTree(menu, row->label, row->children, filter, true));
        } else if (!*row->label) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(QCoreApplication::translate(treeContext(row->id), row->label));
            if (row->id == 0) {
                action->setEnabled(false);
            } else if (dataAsId) {
                action->setData(row->id);
            } else {
                const QString name = bracedName(row->id);
                if (!name.isEmpty()) action->setData(name);
            }
        }
    }
    return menu;
}

void showPlaceholderMenu(const QPoint& globalPos, QWidget* edit, int filter) {
    ThemedMenu* menu = placeholderMenuTree(edit, "", kRoot, filter, true);
    QAction* chosen = modalExecMenu(menu, globalPos);
    if (chosen && chosen->data().isValid()) insertPlaceholder(edit, chosen->data().toInt());
    delete menu;
}

bool insertPlaceholder(QWidget* edit, int id) {
    bool dateLetters = false;
    const QString part = insertedText(id, &dateLetters);
    if (part.isEmpty()) return false;
    // A subclass of QLineEdit is still a line edit.
    auto* line = qobject_cast<QLineEdit*>(edit);
    auto* plain = line ? nullptr : qobject_cast<QTextEdit*>(edit);
    if (!line && !plain) return false;
    const QString text = line ? line->text() : plain->toPlainText();
    const int length = text.size();
    int cursor = qBound(0, line ? line->cursorPosition() : plain->textCursor().position(), length);

    int at = cursor;
    QString inserted = part;
    int cursorAfter = -1;  // within inserted; -1: after it
    if (dateLetters) {
        int open = cursor;
        while (open > 0 && (open >= length || text[open] != QLatin1Char('{'))) --open;
        int close = open;
        while (close < length && text[close] != QLatin1Char(']') && text[close] != QLatin1Char('}')) ++close;
        if (close > 0 && close < length) {
            at = close;
            if (text[close] == QLatin1Char('}')) {
                const bool spaceAfter = close + 1 < length && text[close + 1] == QLatin1Char(' ');
                inserted = (spaceAfter ? QStringLiteral("[") : QStringLiteral(" [")) + part + QLatin1Char(']');
                cursorAfter = inserted.size() - 1;
            }
        }
    } else {
        int depth = 0;
        for (int i = 0; i < cursor; ++i) {
            if (text[i] == QLatin1Char('{')) ++depth;
            else if (text[i] == QLatin1Char('}')) --depth;
        }
        // Inside braces: the placeholder goes after the one the cursor is in.
        if (depth % 2 != 0) {
            const int close = text.indexOf(QLatin1Char('}'), cursor);
            at = close < 0 ? length : close + 1;
        }
        if (id != 1) inserted = QLatin1Char('{') + part + QLatin1Char('}');
    }
    const QString result = text.left(at) + inserted + text.mid(at);
    const int newCursor = at + (cursorAfter < 0 ? inserted.size() : cursorAfter);
    if (line) {
        line->setText(result);
        line->setCursorPosition(newCursor);
    } else {
        plain->setPlainText(result);
        QTextCursor c = plain->textCursor();
        c.setPosition(newCursor);
        plain->setTextCursor(c);
    }
    return true;
}

ThemedMenu* placeholderMenu(const QString& title, QWidget* parent, const QList<int>& ids) {
    auto* menu = new ThemedMenu(title, parent);
    for (int id : ids) {
        const char* name = placeholderName(id);
        if (!name) continue;
        const PlaceholderEntry* row = placeholderRowByName(QString::fromLatin1(name));
        QAction* action = menu->addAction(QCoreApplication::translate(listContext(id), row->menuLabel));
        action->setData(bracedName(id));
    }
    return menu;
}

QList<ThemedMenu*> exifMenus(QWidget* parent) {
    return {placeholderMenuTree(parent, "EXIF - Camera", kExifCamera, 0, false),
            placeholderMenuTree(parent, "EXIF - Image", kExifImage, 0, false),
            placeholderMenuTree(parent, "EXIF - GPS", kExifGps, 0, false)};
}

void installPlaceholderMenus() {
    setPlaceholderMenuFunction(
        [](const QPoint& globalPos, QLineEdit* edit, int flags) { showPlaceholderMenu(globalPos, edit, flags); });
}
