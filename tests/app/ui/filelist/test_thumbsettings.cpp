// Thumbnail appearance settings: the colour reader, the group's defaults and
// the format colour table.
#include <QSettings>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include "app/core/settings/settingstable.h"
#include "app/core/settings/thumbsettings.h"
#include "filelist_fixture.h"
#include "lib/core/format_table.h"
#include "tests/support/settings_rows.h"

namespace {

// The settings object is declared after the file, so it is destroyed first and writes its pending
// values while the temporary file still exists.
struct Store {
    QTemporaryFile file;
    std::unique_ptr<QSettings> settings;
    Store() {
        // The temporary file has no name until it is opened, so this must come before fileName()
        // is handed to QSettings.
        file.open();
        settings = std::make_unique<QSettings>(file.fileName(), QSettings::IniFormat);
    }
};

// Loads a group from a store holding just the given values. No group is opened here, so the keys
// must be full paths such as "Appearance/thumbLabels". The result is returned by value and
// outlives the store.
MyThumbSettings loaded(const QMap<QString, QString>& values) {
    Store store;
    // Each value goes in as one text, so its commas do not split it. HandWrittenStoreFile covers
    // the list form that bare commas take in a typed file.
    for (auto it = values.begin(); it != values.end(); ++it) store.settings->setValue(it.key(), it.value());
    MyThumbSettings settings;
    settings.load(*store.settings);
    return settings;
}

}  // namespace

// The fallback (1, 2, 3) differs from every colour the cases store, so a rejected text cannot be
// mistaken for a parsed one.
TEST(ThumbSettings, ColourTexts) {
    const QColor fallback(1, 2, 3);
    struct Case {
        const char* stored;  // null: no key
        // Whether a fourth number is accepted as alpha. Without it, four numbers are refused as a
        // whole rather than cut to three; with it, three numbers still give an opaque colour.
        bool alpha;
        QColor expected;
    } cases[] = {
        {"10 20 30", false, QColor(10, 20, 30, 255)},
        {"10 20 30 40", false, fallback},
        {"10 20 30 40", true, QColor(10, 20, 30, 40)},
        {"10 20 30", true, QColor(10, 20, 30, 255)},
        {"10  20 30", false, fallback},  // a doubled blank makes four parts
        {"", false, fallback},
        {nullptr, false, fallback},
    };
    for (const Case& c : cases) {
        Store store;
        // A null leaves the key out of the store, while "" stores an empty text. Both must end in
        // the fallback.
        if (c.stored) store.settings->setValue(QStringLiteral("c"), QString::fromLatin1(c.stored));
        const QColor got = settingsReadColor(*store.settings, QStringLiteral("c"), fallback, c.alpha);
        EXPECT_EQ(got, c.expected) << (c.stored ? c.stored : "(none)") << " alpha " << c.alpha;
    }
    Store empty;
    // An invalid fallback comes back invalid, so a caller can tell "no colour stored" from black.
    EXPECT_FALSE(settingsReadColor(*empty.settings, QStringLiteral("c"), QColor(), false).isValid());
}

TEST(ThumbSettings, DefaultsOfTheGroup) {
    const MyThumbSettings s = loaded({});
    EXPECT_EQ(s.thumbWidth, 96);
    EXPECT_EQ(s.thumbLabels, (QVector<int32_t>{1, 55, 2, 39, 54}));
    // Stops the test here if the size is wrong, because the entries are indexed below.
    ASSERT_EQ(s.customLabels.size(), 5);
    EXPECT_EQ(s.customLabels[1], QStringLiteral("{Width}x{Height} - {Size KB}"));
    EXPECT_TRUE(s.customLabels[4].isEmpty());
    EXPECT_EQ(s.labelColors.size(), 5);
    EXPECT_FALSE(s.labelColors[0].isValid());
    EXPECT_EQ(s.borderColor, QColor(172, 172, 172));
    EXPECT_EQ(s.selectedColor, QColor(10, 36, 106));
    EXPECT_EQ(s.overlayIcons, 0xfffffu);
    EXPECT_TRUE(s.useFormatColor);
    EXPECT_TRUE(s.sortKeywords);
    ASSERT_FALSE(s.formatColors.isEmpty());
    // An index of -1 marks a name the format table does not know, so a misspelt name among the
    // defaults fails here and is printed.
    for (const FormatColor& entry : s.formatColors) EXPECT_GE(entry.formatIndex, 0) << entry.name.toStdString();
    EXPECT_EQ(s.formatColors[0].name, QStringLiteral("[jpeg]"));
    EXPECT_EQ(s.formatColors[0].formatIndex, formatIndexByName("jpeg"));
    // The empty suffix leaves the format index as the only thing that can match an entry.
    for (const auto& [format, background] : {std::make_pair("jp2", QColor(237, 237, 202)),
                                             std::make_pair("cur", QColor(217, 247, 227)),
                                             std::make_pair("ppm", QColor(235, 225, 159))})
        EXPECT_EQ(s.formatColorFor(QString(), formatIndexByName(format)).background, background) << format;
    // A PNG file is coloured by its format, whatever its suffix.
    const FormatColor png = s.formatColorFor(QStringLiteral("xyz"), formatIndexByName("png"));
    EXPECT_EQ(png.background, QColor(232, 222, 220));
    EXPECT_EQ(png.text, QColor(0, 0, 0));
    // When neither suffix nor format matches, the lookup returns an entry with an empty name, not
    // an error.
    EXPECT_TRUE(s.formatColorFor(QStringLiteral("xyz"), -1).name.isEmpty());

    // Number lists skip the empty parts that repeated blanks make, unlike colours, where "10  20
    // 30" is refused.
    const MyThumbSettings doubled = loaded({{QStringLiteral("Appearance/thumbLabels"), QStringLiteral("1  55   2")}});
    EXPECT_EQ(doubled.thumbLabels, (QVector<int32_t>{1, 55, 2}));
}

TEST(ThumbSettings, StoredFormatColours) {
    // Only the stored entries count; a gap in the numbering ends the list.
    const MyThumbSettings s = loaded({
        {QStringLiteral("Appearance/formatColor-0"), QStringLiteral("[png],1 2 3,4 5 6")},
        {QStringLiteral("Appearance/formatColor-1"), QStringLiteral("*.jpg,7 8 9")},
        {QStringLiteral("Appearance/formatColor-2"), QStringLiteral(",9 9 9,9 9 9")},
        {QStringLiteral("Appearance/formatColor-3"), QStringLiteral(".TIF,10 10 10,")},
        {QStringLiteral("Appearance/formatColor-4"), QStringLiteral("[nosuchformat],11 11 11,0 0 0")},
        {QStringLiteral("Appearance/formatColor-6"), QStringLiteral("[gif],1 1 1,1 1 1")},
    });
    // Entries 0, 1, 3 and 4 remain. Entry 2 has an empty name and is dropped without ending the
    // list; number 5 is absent, so entry 6 is not reached.
    ASSERT_EQ(s.formatColors.size(), 4);
    EXPECT_EQ(s.formatColors[0].formatIndex, formatIndexByName("png"));
    // The unknown "[nosuchformat]" is kept with index -1. A file of unknown format also has -1,
    // and the "nosuchformat" case below checks that the two do not match each other.
    EXPECT_EQ(s.formatColors[3].formatIndex, -1);

    struct Case {
        const char* suffix;
        // Null stands for an unknown format, passed as -1, so the suffix alone decides.
        const char* format;
        QColor background;
        QColor text;
    } cases[] = {
        {"anything", "png", QColor(1, 2, 3), QColor(4, 5, 6)},
        {"JPG", nullptr, QColor(7, 8, 9), QColor()},  // suffix lower-cased; text part missing
        {"tif", nullptr, QColor(), QColor()},         // entry keyed "TIF": never matches
        {"nosuchformat", nullptr, QColor(), QColor()},
        {"gif", "gif", QColor(), QColor()},           // after the gap
    };
    for (const Case& c : cases) {
        const FormatColor got =
            s.formatColorFor(QString::fromLatin1(c.suffix), c.format ? formatIndexByName(c.format) : -1);
        EXPECT_EQ(got.background, c.background) << c.suffix;
        EXPECT_EQ(got.text, c.text) << c.suffix;
    }
    const FormatColor jpg = s.formatColorFor(QStringLiteral("jpg"), -1);
    // The name shows that the entry was found and just lacks its text colour; an unmatched lookup
    // would have no name.
    EXPECT_EQ(jpg.name, QStringLiteral("*.jpg"));
    EXPECT_FALSE(jpg.text.isValid());

    // Without an entry the label colours stand in.
    QColor background, text;
    // The store sets no label colours, so the two values expected below are the defaults of the
    // group.
    formatColorsOf(-1, QStringLiteral("none"), -1, &background, &text, s);
    EXPECT_EQ(background, QColor(210, 210, 210));
    EXPECT_EQ(text, QColor(0, 0, 0));
}

TEST(ThumbSettings, EveryTableKeyReadsBack) {
    // The keys come from the table itself, so a row added there is tested without a change here.
    expectRowsRoundTrip<MyThumbSettings>(thumbSettingsRows(), QStringLiteral("Appearance"),
                                         [](QSettings& s, MyThumbSettings& t) { t.load(s); });
}

// The group as a file typed by hand: nothing in the program writes it, so
// this is how its values arrive. The store's own file format reads a value
// with bare commas as a list of texts, which a format colour entry must
// survive; quoted, it is one text.
TEST(ThumbSettings, HandWrittenStoreFile) {
    // Entry 0 has bare commas and arrives as a list of three texts; entries 1 and 2 are quoted and
    // arrive as one text each. Number 3 is left out on purpose.
    const QByteArray typed("[Appearance]\n"
                         "borderColor=1 2 3\n"
                         "thumbBackColor=4 5 6 7\n"
                         "thumbLabels=2  55 1\n"
                         "overlayIcons=4294967296\n"
                         "useShadow=false\n"
                         "labelColor-1=9 8 7\n"
                         "formatColor-0=[png],10 20 30,40 50 60\n"
                         "formatColor-1=\"*.raw,70 80 90,\"\n"
                         "formatColor-2=\".tif, 1 1 1 ,2 2 2\"\n"
                         "formatColor-4=[gif],1 2 3,4 5 6\n");
    QTemporaryFile file;
    // The flush matters because QSettings opens the file by name on its own and would not see
    // bytes still in this object's buffer.
    ASSERT_TRUE(file.open() && file.write(typed) == typed.size() && file.flush());
    QSettings store(file.fileName(), QSettings::IniFormat);
    MyThumbSettings s;
    s.load(store);
    EXPECT_EQ(s.borderColor, QColor(1, 2, 3));
    EXPECT_EQ(s.thumbBackColor, QColor(234, 234, 234));  // four numbers: the default
    EXPECT_EQ(s.thumbLabels, (QVector<int32_t>{2, 55, 1}));
    // 4294967296 is 2 to the power 32, the first value that does not fit in 32 bits, so the mask
    // must be read as a 64-bit number.
    EXPECT_EQ(s.overlayIcons, uint64_t(1) << 32);
    EXPECT_FALSE(s.useShadow);
    // There are as many label colours as labels: three here for "2  55 1", five with the default
    // labels.
    ASSERT_EQ(s.labelColors.size(), 3);
    // The numbering of the keys starts at 0, so labelColor-1 is the second colour.
    EXPECT_EQ(s.labelColors[1], QColor(9, 8, 7));
    // The gap after entry 2 ends the list.
    ASSERT_EQ(s.formatColors.size(), 3);
    EXPECT_EQ(s.formatColors[0].name, QStringLiteral("[png]"));
    EXPECT_EQ(s.formatColors[0].formatIndex, formatIndexByName("png"));
    EXPECT_EQ(s.formatColors[0].background, QColor(10, 20, 30));
    EXPECT_EQ(s.formatColors[0].text, QColor(40, 50, 60));
    EXPECT_EQ(s.formatColors[1].name, QStringLiteral("*.raw"));
    EXPECT_EQ(s.formatColors[1].background, QColor(70, 80, 90));
    // The comma at the end of entry 1 leaves an empty third part, which gives an invalid text
    // colour but keeps the entry.
    EXPECT_FALSE(s.formatColors[1].text.isValid());
    // Quoted, blanks around a colour stay and make it more than three numbers.
    EXPECT_EQ(s.formatColors[2].name, QStringLiteral(".tif"));
    // Split at blanks, " 1 1 1 " has five parts, the first and last empty. The colour is refused
    // but the entry still counts.
    EXPECT_FALSE(s.formatColors[2].background.isValid());
    EXPECT_EQ(s.formatColorFor(QStringLiteral("xyz"), formatIndexByName("png")).background, QColor(10, 20, 30));
    // The suffix is lower-cased before the lookup, so "RAW" finds "*.raw".
    EXPECT_EQ(s.formatColorFor(QStringLiteral("RAW"), -1).background, QColor(70, 80, 90));
}
