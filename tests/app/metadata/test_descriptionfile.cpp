// Comments from "descript.ion" files written at test time.
#include "app/metadata/descriptionfile.h"
#include "metadata_fixture.h"

namespace {

// A folder holding one "descript.ion" (or another spelling of it) with the bytes given.
struct CommentFolder {
    explicit CommentFolder(const QByteArray& bytes, const char* fileName = "descript.ion") {
        path = dir.path() + QLatin1Char('/');
        EXPECT_TRUE(writeFile(path + QLatin1String(fileName), bytes));
    }
    QTemporaryDir dir;
    QString path;
};

const QByteArray kLines =
    "\"holiday photo.JPG\" Beach at dusk\r\n"
    "plain.png\t  tabbed comment  \r\n"
    "spaced.tif first word\n"
    "multi.jpg line one\\nline two\x04\xC2\n"
    "\n"
    " leading.jpg no name\n"
    "nospace\n"
    "\"unclosed.jpg comment\n"
    "dup.jpg first\n"
    "DUP.JPG second\n"
    "caf\xE9.jpg legacy accent\n";

}  // namespace

TEST(DescriptIonFile, ReadsQuotedPlainTabAndMultiLineForms) {
    CommentFolder folder(kLines);
    DescriptIonFile comments;
    const struct {
        const char* name;
        QString comment;
    } cases[] = {
        {"holiday photo.jpg", QStringLiteral("Beach at dusk")},
        {"HOLIDAY PHOTO.JPG", QStringLiteral("Beach at dusk")},
        {"plain.png", QStringLiteral("tabbed comment")},
        {"spaced.tif", QStringLiteral("first word")},
        {"multi.jpg", QStringLiteral("line one\nline two")},
        {"dup.jpg", QStringLiteral("second")},
        {"caf\xC3\xA9.jpg", QString::fromUtf8("legacy accent")},
        {"leading.jpg", QString()},
        {"nospace", QString()},
        {"unclosed.jpg", QString()},
        {"missing.jpg", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comments.comment(folder.path + QString::fromUtf8(c.name)), c.comment) << c.name;
}

TEST(DescriptIonFile, ByteOrderMarkedUtf8AndLegacyFilesAgree) {
    const QByteArray legacy = "caf\xE9.jpg Cr\xE8me br\xFBl\xE9\r\n\"a b.jpg\" \xA3 5\r\n";
    const QString utf16Text = QString::fromLatin1(legacy);
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    CommentFolder plain(legacy);
    CommentFolder utf8(QByteArray("\xEF\xBB\xBF") + utf16Text.toUtf8());
    CommentFolder wide(utf16);
    for (const CommentFolder* f : {&plain, &utf8, &wide}) {
        DescriptIonFile comments;
        EXPECT_EQ(comments.comment(f->path + QString::fromUtf8("CAF\xC3\x89.jpg")), QString::fromUtf8("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"));
        EXPECT_EQ(comments.comment(f->path + QStringLiteral("a b.jpg")), QString::fromUtf8("\xC2\xA3 5"));
    }
}

TEST(DescriptIonFile, FindsTheFileInAnyLetterCase) {
    CommentFolder folder("photo.jpg from another system\r\n", "DESCRIPT.ION");
    DescriptIonFile comments;
    EXPECT_EQ(comments.comment(folder.path + QStringLiteral("photo.jpg")), QStringLiteral("from another system"));
}

TEST(DescriptIonFile, KeepsOneFolderLoadedUntilAnotherIsAsked) {
    CommentFolder first("a.jpg first folder\n");
    CommentFolder second("a.jpg second folder\n");
    DescriptIonFile comments;
    EXPECT_TRUE(comments.comment(QStringLiteral("a.jpg")).isEmpty());  // no folder loaded yet
    EXPECT_EQ(comments.comment(first.path + QStringLiteral("a.jpg")), QStringLiteral("first folder"));

    // A second lookup in the same folder answers from the table, not the file.
    ASSERT_TRUE(writeFile(first.path + QStringLiteral("descript.ion"), "a.jpg rewritten\n"));
    EXPECT_EQ(comments.comment(first.path + QStringLiteral("a.jpg")), QStringLiteral("first folder"));
    EXPECT_FALSE(comments.setFolder(first.path));
    EXPECT_EQ(comments.comment(QStringLiteral("a.jpg")), QStringLiteral("first folder"));
    EXPECT_TRUE(comments.comment(first.path).isEmpty());  // a folder path names no file

    EXPECT_EQ(comments.comment(second.path + QStringLiteral("A.JPG")), QStringLiteral("second folder"));
    comments.setFile(first.path + QStringLiteral("a.jpg"));
    EXPECT_EQ(comments.currentComment(), QStringLiteral("rewritten"));

    QTemporaryDir empty;
    EXPECT_FALSE(comments.setFolder(empty.path() + QLatin1Char('/')));
    EXPECT_TRUE(comments.comment(QStringLiteral("a.jpg")).isEmpty());
}
