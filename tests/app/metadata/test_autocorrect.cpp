// Automatic word replacement: the replacement file, whole words only, and the
// delimiter that limits replacement to the word after it.
#include "app/metadata/autocorrectmanager.h"
#include "metadata_fixture.h"

namespace {

const QByteArray kFile =
    "\xEF\xBB\xBF!! my replacements\n"
    "teh\tthe\n"
    "Adn\tand\n"
    "brb\tbe right back\r\n"
    "cpy\t\xC2\xA9 Ann\tPhotography \n"
    "no tab on this line\n"
    "\tnothing before the tab\n"
    "\n"
    "dup\tfirst\n"
    "DUP\tsecond\n";

struct Case {
    const char* text;
    const char* expected;  // null: unchanged
};

void expectCases(const AutoCorrectManager& manager, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        QString result = QStringLiteral("untouched");
        const bool changed = manager.replaceWords(text, &result);
        EXPECT_EQ(changed, c.expected != nullptr) << c.text;
        if (c.expected) EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.text;
        else EXPECT_EQ(result, QStringLiteral("untouched")) << c.text;
    }
}

}  // namespace

TEST(AutoCorrect, WholeWordsAreReplaced) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/autocorrect.txt");
    ASSERT_TRUE(writeFile(path, kFile));
    AutoCorrectManager manager;
    manager.loadFile(path, QVariant());
    EXPECT_EQ(manager.skippedLines(), QList<int>({6, 7}));
    EXPECT_TRUE(manager.delimiter().isNull());
    expectCases(manager, {
        {"teh cat", "the cat"},
        {"Teh", "the"},  // inserted as stored
        {"adn", "and"},
        {"tehx teh.teh,(teh)", "tehx the.the,(the)"},
        {"brb:brb", "be right back:be right back"},
        {"cpy", "\xC2\xA9 Ann\tPhotography "},
        {"dup", "second"},
        {"  teh  ", "  the  "},  // the white space around stays
        {"a, b(c)", nullptr},
        {"  plain  ", nullptr},
        {"the\tteh", nullptr},  // a tab is no separator
        {"", nullptr},
    });

    manager.loadFile(path, QVariant(QStringLiteral("#")));
    EXPECT_EQ(manager.delimiter(), QLatin1Char('#'));
    expectCases(manager, {
        {"#teh cat teh", "the cat teh"},
        {"a #brb. #adn", "a be right back. and"},
        {"x#unknown y", nullptr},
        {"#", nullptr},
        {"teh", nullptr},
    });
}

TEST(AutoCorrect, MissingOrEmptyFileChangesNothing) {
    QTemporaryDir dir;
    AutoCorrectManager manager;
    QString result;
    manager.loadFile(dir.path() + QStringLiteral("/missing.txt"), QVariant());
    EXPECT_TRUE(manager.isEmpty());
    EXPECT_EQ(manager.delimiter(), QLatin1Char('/'));
    EXPECT_FALSE(manager.replaceWords(QStringLiteral("teh / x"), &result));

    const QString path = dir.path() + QStringLiteral("/autocorrect.txt");
    ASSERT_TRUE(writeFile(path, "!! only a comment\nno tab\n"));
    manager.loadFile(path, QVariant(QString()));
    EXPECT_TRUE(manager.isEmpty());
    EXPECT_EQ(manager.skippedLines(), QList<int>({2}));
    EXPECT_FALSE(manager.replaceWords(QStringLiteral("no tab"), &result));
}
