// Date options and the dates of the Exif and metadata placeholders.
#include "app/metadata/placeholderdates.h"
#include "exif_builder.h"
#include "metadata_fixture.h"

#include <QLocale>

namespace {

// Month, minute and second are below ten so that zero padding shows, and the hour is past noon so
// that 15 and 03 PM can be told apart.
const QDateTime kModified(QDate(2024, 5, 17), QTime(15, 4, 5));

// plainText 1 asks for the form used in text, which keeps slashes; 0 asks for the form used in
// file names.
QString dateText(const QString& option, int plainText = 1) {
    QString out;
    formatDateTimeOption(&out, kModified, option, plainText);
    return out;
}

// Takes year, month and day as separate numbers so that a test can pass a month or day of 0, which
// no valid QDate can hold.
QString calendarText(int y, int m, int d, const QString& option) {
    QString out;
    formatDateOption(&out, y, m, d, QTime(15, 4, 5), option, 1);
    return out;
}

}  // namespace

// The letters are case-sensitive: m is the month but M the minute, and H is the 24-hour clock
// while h is the 12-hour one and adds AM or PM, so 15:04 under "h:M" gives "03:04 PM". The iso
// keyword works in either case.
TEST(PlaceholderDates, OptionTable) {
    const struct {
        const char* option;
        const char* text;
    } cases[] = {
        {"Y-m-d", "2024-05-17"},
        {"h:M", "03:04 PM"},
        {"iso", "2024-05-17T15:04:05"},
        {"ISO", "2024-05-17T15:04:05"},
        {"y_m_d H-M-S", "24_05_17 15-04-05"},
        {"Ymd", "20240517"},
    };
    for (const auto& c : cases) EXPECT_EQ(dateText(QString::fromLatin1(c.option)), QString::fromLatin1(c.text)) << c.option;

    // The "-" option and the empty one follow the system locale, so the expected text is built
    // with QLocale instead of being written out.
    const QLocale locale = QLocale::system();
    EXPECT_EQ(dateText(QStringLiteral("-")), locale.toString(kModified.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                                  locale.toString(kModified.time(), QLocale::LongFormat));
    EXPECT_EQ(dateText(QString()), dateText(QStringLiteral("-")));
    EXPECT_EQ(dateText(QString(), 0), dateText(QStringLiteral("-")).replace(QLatin1Char('/'), QLatin1Char('-')));
    EXPECT_FALSE(dateText(QString(), 0).contains(QLatin1Char('/')));
}

TEST(PlaceholderDates, SlashesBecomeDashesInFileNames) {
    const struct {
        const char* option;
        const char* plain;  // as text
        const char* name;   // in a file name
    } cases[] = {
        {"Y/m/d", "2024/05/17", "2024-05-17"},
        {"d/m/y H:M", "17/05/24 15:04", "17-05-24 15:04"},
        {"Y-m-d", "2024-05-17", "2024-05-17"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateText(QString::fromLatin1(c.option)), QString::fromLatin1(c.plain)) << c.option;
        EXPECT_EQ(dateText(QString::fromLatin1(c.option), 0), QString::fromLatin1(c.name)) << c.option;
        // Dates read from metadata follow the same rule.
        QString out;
        formatDateOption(&out, 2024, 5, 17, QTime(15, 4, 5), QString::fromLatin1(c.option), 0);
        EXPECT_EQ(out, QString::fromLatin1(c.name)) << c.option;
    }
}

TEST(PlaceholderDates, UnknownCalendarPartsAndInvalidDates) {
    // An unknown day or month is printed as 00 and the known parts stay; the text is empty when
    // year, month and day are all 0.
    EXPECT_EQ(calendarText(2024, 5, 0, QStringLiteral("Y-m-d")), QStringLiteral("2024-05-00"));
    EXPECT_EQ(calendarText(2024, 0, 0, QStringLiteral("Y-m-d")), QStringLiteral("2024-00-00"));
    EXPECT_TRUE(calendarText(0, 0, 0, QStringLiteral("Y-m-d")).isEmpty());
    EXPECT_EQ(calendarText(2024, 5, 17, QStringLiteral("iso")), QStringLiteral("2024-05-17T15:04:05"));

    // Starts with old text to prove that an invalid date clears the output instead of leaving it
    // as it was.
    QString out = QStringLiteral("stale");
    formatDateTimeOption(&out, QDateTime(), QStringLiteral("iso"), 1);
    EXPECT_TRUE(out.isEmpty());
    formatDateTimeOption(&out, QDateTime(), QStringLiteral("Y-m-d"), 1);
    EXPECT_TRUE(out.isEmpty());
    // The locale form joins date and time with a space, and that space is what remains when both
    // are empty.
    formatDateTimeOption(&out, QDateTime(), QStringLiteral("-"), 1);
    EXPECT_EQ(out, QStringLiteral(" "));
}

namespace {

// Sources with an Exif block holding the given dates and fixed XMP and file dates.
struct DateFixture {
    // An empty list leaves the chain without an Exif block, which is a different case from a block
    // that lacks the wanted date. Tag 306 goes to IFD0 and the other dates to the Exif directory.
    explicit DateFixture(const QList<QPair<uint16_t, QByteArray>>& dates) {
        if (!dates.isEmpty()) {
            ExifBuilder b(false);
            b.ascii(kExifIfd0, 271, "Maker");
            for (const auto& d : dates) b.ascii(d.first == 306 ? kExifIfd0 : kExifIfdExif, d.first, d.second);
            chain.add(kMetaExif, b.build());
        }
        // Read after the add above, because adding the block is what gives the chain its head.
        sources.chain = chain.head;
        sources.xmpText = [](const char* path) {
            return QString::fromLatin1(path) == QLatin1String("xmp.CreateDate") ? QStringLiteral("2020-01-02T03:04:05")
                                                                                 : QString();
        };
        // Id 9 and the other ids give different years, so a result also shows which file date was
        // asked for.
        sources.fileDate = [](int id) {
            return id == 9 ? QDateTime(QDate(2019, 9, 9), QTime(9, 9, 9)) : QDateTime(QDate(2018, 8, 8), QTime(8, 8));
        };
    }
    QString exif(int id) {
        QString out;
        exifDateText(&out, id, QStringLiteral("Y-m-d"), 1, sources);
        return out;
    }
    QString meta(int id) {
        QString out;
        metaDateText(&out, id, QStringLiteral("Y-m-d"), 1, sources);
        return out;
    }
    Chain chain;
    PlaceholderDateSources sources;
};

}  // namespace

TEST(PlaceholderDates, ExifAndMetadataDatesFallBackInOrder) {
    DateFixture modifiedOnly({{306, "2024:05:17 15:04:05"}});
    EXPECT_EQ(modifiedOnly.exif(73), QStringLiteral("2024-05-17"));
    EXPECT_TRUE(modifiedOnly.exif(89).isEmpty());  // dates exist, not this one
    // The Exif block holds only a modified date, so the creation date comes from XMP.
    EXPECT_EQ(modifiedOnly.meta(249), QStringLiteral("2020-01-02"));
    EXPECT_EQ(modifiedOnly.meta(250), QStringLiteral("2024-05-17"));

    DateFixture takenOnly({{36867, "2023:07:01 12:00:00"}});
    EXPECT_EQ(takenOnly.exif(90), QStringLiteral("2023-07-01"));
    // With tag 306 absent, id 73 falls back to the date taken.
    EXPECT_EQ(takenOnly.exif(73), QStringLiteral("2023-07-01"));
    EXPECT_EQ(takenOnly.meta(249), QStringLiteral("2023-07-01"));
    // The date taken does not serve as a modified date here, so 250 goes on to file date 9.
    EXPECT_EQ(takenOnly.meta(250), QStringLiteral("2019-09-09"));  // the file's own date

    DateFixture noExif({});
    // XMP stands in for id 89 only when there is no Exif at all; modifiedOnly, which has a block,
    // gave empty text for the same id.
    EXPECT_EQ(noExif.exif(89), QStringLiteral("2020-01-02"));
    EXPECT_TRUE(noExif.exif(73).isEmpty());
    EXPECT_TRUE(noExif.exif(90).isEmpty());
}
