#include "app/metadata/placeholderdates.h"

#include <QLocale>
#include <QRegularExpression>

#include "lib/core/exif/exif.h"

namespace {

// The Qt date-time format of a letter pattern; sets *twelveHour on 'h'.
QString qtPattern(const QString& option) {
    QString pattern;
    bool twelveHour = false;
    for (const QChar c : option) {
        switch (c.unicode()) {
        case 'Y': pattern += QLatin1String("yyyy"); break;
        case 'y': pattern += QLatin1String("yy"); break;
        case 'm': pattern += QLatin1String("MM"); break;
        case 'd': pattern += QLatin1String("dd"); break;
        case 'H': pattern += QLatin1String("HH"); break;
        case 'h':
            pattern += QLatin1String("hh");
            twelveHour = true;
            break;
        case 'M': pattern += QLatin1String("mm"); break;
        case 'S': pattern += QLatin1String("ss"); break;
        case 'B': pattern += QLatin1String("MMMM"); break;
        case 'b': pattern += QLatin1String("MMM"); break;
        case 'A': pattern += QLatin1String("dddd"); break;
        case 'a': pattern += QLatin1String("ddd"); break;
        default: pattern += c; break;
        }
    }
    if (twelveHour) pattern += QLatin1String(" AP");
    return pattern;
}

bool isLocaleOption(const QString& option) { return option.isEmpty() || option == QLatin1String("-"); }

bool isIsoOption(const QString& option) { return option.compare(QLatin1String("iso"), Qt::CaseInsensitive) == 0; }

// In a file name a '/' of a date would open a folder: every format but the
// verbatim locale one ("-") turns it into '-'.
void finishLocaleText(QString* out, const QString& option, int plainText) {
    if (option != QLatin1String("-") && plainText == 0) out->replace(QLatin1Char('/'), QLatin1Char('-'));
}

// An Exif calendar record: seconds .. year less 1900, month from 0.
void formatExifDate(QString* out, const ExifDateTime& d, const QString& option, int plainText) {
    formatDateOption(out, d.year + 1900, d.month + 1, d.day, QTime(d.hour, d.minute, d.second), option, plainText);
}

// An XMP date is shown as its clock reads where it was taken, like an Exif
// date: its zone offset is not applied. Year, month and day may be missing
// from the end ("2024", "2024-05"); those count as unknown (0).
void formatXmpDate(QString* out, const QString& text, const QString& option, int plainText) {
    static const QRegularExpression iso(QStringLiteral(
        "^\\s*(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?"
        "(?:Z|[+-]\\d{2}(?::?\\d{2})?)?)?)?)?\\s*$"));
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch()) {
        // Not ISO 8601: an invalid date, as for a file date without a source.
        formatDateTimeOption(out, QDateTime(), option, plainText);
        return;
    }
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    formatDateOption(out, year, month, day, time.isValid() ? time : QTime(0, 0), option, plainText);
}

}  // namespace

void formatDateTimeOption(QString* out, const QDateTime& dateTime, const QString& option, int plainText) {
    const QDateTime local = dateTime.isValid() ? dateTime.toLocalTime() : dateTime;
    if (isIsoOption(option)) {
        *out = local.isValid() ? local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) : QString();
        return;
    }
    if (isLocaleOption(option)) {
        const QLocale locale = QLocale::system();
        *out = locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               locale.toString(local.time(), QLocale::LongFormat);
        finishLocaleText(out, option, plainText);
        return;
    }
    if (!local.isValid()) {
        out->clear();
        return;
    }
    const QDate date = local.date();
    formatDateOption(out, date.year(), date.month(), date.day(), local.time(), option, plainText);
}

void formatDateOption(QString* out, int year, int month, int day, const QTime& time, const QString& option,
                      int plainText) {
    if (isIsoOption(option) || isLocaleOption(option)) {
        const QDateTime dateTime(QDate(year, month, day), time);
        if (isIsoOption(option)) {
            *out = dateTime.isValid() ? dateTime.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) : QString();
        } else {
            *out = QLocale::system().toString(dateTime, QLocale::ShortFormat);
            finishLocaleText(out, option, plainText);
        }
        return;
    }
    QString pattern = qtPattern(option);
    // Unknown parts print as zeros and borrow a valid value for the rest.
    if (day == 0) {
        pattern.replace(QLatin1Char('d'), QLatin1Char('0'));
        day = 1;
        if (month == 0) {
            pattern.replace(QLatin1Char('M'), QLatin1Char('0'));
            month = 1;
            if (year == 0) pattern.replace(QLatin1Char('y'), QLatin1Char('0'));
        }
    }
    const QDate date(year, month, day);
    if (!date.isValid()) {
        out->clear();
        return;
    }
    *out = QDateTime(date, time.isValid() ? time : QTime(0, 0)).toString(pattern);
    finishLocaleText(out, option, plainText);
}

void exifDateText(QString* out, int id, const QString& option, int plainText, const PlaceholderDateSources& sources) {
    out->clear();
    ExifDateTime taken, digitized, modified;
    const int mask = sources.chain ? exifGetDates(sources.chain, &taken, &digitized, &modified) : 0;
    if (mask == 0) {
        const char* path = id == 73 ? "xmp.ModifyDate" : id == 89 ? "xmp.CreateDate" : nullptr;
        if (!path || !sources.xmpText) return;
        const QString text = sources.xmpText(path);
        if (!text.isEmpty()) formatXmpDate(out, text, option, plainText);
        return;
    }
    const ExifDateTime* date = nullptr;
    if (id == 73) date = (mask & kExifDateModified) ? &modified : (mask & kExifDateTaken) ? &taken : nullptr;
    else if (id == 90) date = (mask & kExifDateDigitized) ? &digitized : (mask & kExifDateTaken) ? &taken : nullptr;
    else if (id == 89) date = (mask & kExifDateTaken) ? &taken : nullptr;
    if (date) formatExifDate(out, *date, option, plainText);
}

void metaDateText(QString* out, int id, const QString& option, int plainText, const PlaceholderDateSources& sources) {
    out->clear();
    const bool create = id == 249;
    if (sources.chain) {
        ExifDateTime taken, digitized, modified;
        const int mask = exifGetDates(sources.chain, &taken, &digitized, &modified);
        if (create && (mask & kExifDateTaken)) formatExifDate(out, taken, option, plainText);
        if (!create && (mask & kExifDateModified)) formatExifDate(out, modified, option, plainText);
    }
    if (out->isEmpty() && sources.xmpText) {
        const QString text = sources.xmpText(create ? "xmp.CreateDate" : "xmp.ModifyDate");
        if (!text.isEmpty()) formatXmpDate(out, text, option, plainText);
    }
    if (out->isEmpty() && sources.fileDate)
        formatDateTimeOption(out, sources.fileDate(create ? 8 : 9), option, plainText);
}
