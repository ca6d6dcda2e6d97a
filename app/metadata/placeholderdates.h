#pragma once
// Dates under a placeholder's date option ("iso", "-", empty, or a pattern of
// letters such as "Y-m-d"), and the dates of the Exif and metadata placeholders.
#include <QDateTime>
#include <QString>

#include <functional>

struct MetadataBlock;

void formatDateTimeOption(QString* out, const QDateTime& dateTime, const QString& option, int plainText);
// month and day are 1-based; 0 means unknown.
void formatDateOption(QString* out, int year, int month, int day, const QTime& time, const QString& option,
                      int plainText);

// What the metadata dates read besides the chain: the text of an XMP path,
// and a file date by placeholder id (7 last read, 8 creation, 9 modification).
struct PlaceholderDateSources {
    const MetadataBlock* chain = nullptr;
    std::function<QString(const char* xmpPath)> xmpText;
    std::function<QDateTime(int fileDateId)> fileDate;
};

// {EXIF:Date} (73), {EXIF:Date Taken} (89), {EXIF:Date Digitized} (90).
void exifDateText(QString* out, int id, const QString& option, int plainText, const PlaceholderDateSources& sources);
// {META:CreateDate} (249), {META:ModifyDate} (250).
void metaDateText(QString* out, int id, const QString& option, int plainText, const PlaceholderDateSources& sources);
