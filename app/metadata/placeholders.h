#pragma once
// The placeholder vocabulary of information templates and the texts of single
// placeholders: file facts, image facts, Exif, IPTC, XMP and the output image.
#include <QByteArray>
#include <QMap>
#include <QString>

struct TemplateData;
class PlaceholderContext;

// One row of the vocabulary; the table ends with a row whose name is null.
struct PlaceholderEntry {
    const char* name;       // Latin-1, matched without regard to ASCII case
    const char* menuLabel;  // empty for rows that no menu shows
    int tag;                // Exif tag or IPTC dataset, 0 when none
    int directory;          // 16: the GPS directory; 0: the default Exif directories
    const char* xmpPath;    // "prefix.property", null when none
    int id;                 // PlaceholderId
};

// Id ranges of the vocabulary.
enum PlaceholderId : int {
    PlaceholderCounter = 1,
    PlaceholderFilename = 2,
    PlaceholderDirectory = 5,
    PlaceholderCheckStatus = 18,
    PlaceholderExifFirst = 68,
    PlaceholderExifLast = 153,
    PlaceholderIptcFirst = 154,
    PlaceholderIptcLast = 181,
    PlaceholderOutputFirst = 194,
    PlaceholderXmpFirst = 204,
    PlaceholderXmpLast = 246,
};

const PlaceholderEntry* placeholderTable();
// The first row whose name equals name without regard to ASCII case, or null.
const PlaceholderEntry* placeholderRowByName(const QString& name);

const char* placeholderName(int id);
// Exact, case-sensitive match; -1 when none.
int placeholderIdByName(const char* name);
// Translated label of an Exif, IPTC or XMP row; empty for every other id.
QString placeholderLabel(int id);
int placeholderTag(int id);
QByteArray placeholderXmpPath(int id);
QString placeholderNameByXmpPath(const QByteArray& path);
// IPTC dataset number -> name of its row.
QMap<int, QString> placeholderTagNameMap();

// The text of one vocabulary placeholder for one file, shaped by its option.
void formatPlaceholder(int id, int tag, int directory, const char* xmpPath, QString* out, const QString& option,
                       const TemplateData& data);
void formatPlaceholder(int id, int tag, int directory, const char* xmpPath, QString* out, const QString& option,
                       PlaceholderContext& context);
// The file size that the size placeholders show.
qint64 placeholderFileSize(const TemplateData& data);
// directoryMask: Exif directory-kind bits (0xFFFF: any, maker notes included).
void exifTagPlaceholderText(QString* out, int id, int tag, int directoryMask, const TemplateData& data);
void exifTagPlaceholderText(QString* out, int id, int tag, int directoryMask, PlaceholderContext& context);
void xmpPlaceholderText(QString* out, const TemplateData& data, const char* xmpPath);
void xmpPlaceholderText(QString* out, PlaceholderContext& context, const char* xmpPath);

// Output names: replaces separators and control characters, drops leading dots.
void makeFileNameSafe(QString* text);

// Applies a substring or replacement option ("-3", "3-", "2-4", "4", ".",
// "~a~b") to a non-empty text.
void applyPlaceholderOption(QString* text, const QString& option);
