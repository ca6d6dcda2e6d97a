// The desktop trash: home trash under the data folder, the trash at the top of
// a mount, free names, and refusals that keep the file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/filenames.h"
#include "app/platform/trash.h"

namespace {
// Gives a test a temporary tree to work in and keeps the process-wide state it may change: two
// environment variables and the working folder. SetUp notes the old values before the test body
// sets its own, and TearDown puts them back for the next test.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        oldData = qgetenv("XDG_DATA_HOME");
        oldHome = qgetenv("HOME");
        // qgetenv returns an empty array both for an unset variable and for an empty one, so this
        // flag decides whether TearDown sets the variable again or unsets it.
        hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        oldCwd = QDir::currentPath();
        // Whatever happens, nothing may land in the working folder.
        QDir().mkpath(path("cwd"));
        // A failed ASSERT here keeps the test body from running, so a relative path cannot resolve
        // into the folder the tests were started from.
        ASSERT_TRUE(QDir::setCurrent(path("cwd")));
    }
    void TearDown() override {
        // Hidden entries count too: a trash folder such as ".Trash-1000" starts with a dot and
        // would otherwise be missed.
        EXPECT_TRUE(QDir(path("cwd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        // The working folder lies inside root, whose destructor deletes the tree afterwards, so
        // the process leaves it first.
        QDir::setCurrent(oldCwd);
        if (hadData) qputenv("XDG_DATA_HOME", oldData);
        else
            qunsetenv("XDG_DATA_HOME");
        qputenv("HOME", oldHome);
    }
    QString path(const QString& rel) const { return root.path() + QLatin1Char('/') + rel; }
    // Makes the parent folders as needed and overwrites an existing file, so a loop can ask for
    // the same path again. The bytes are flushed when the QFile goes out of scope on return.
    QString makeFile(const QString& rel, const QByteArray& bytes = "content") const {
        const QString full = path(rel);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return full;
    }
    // A file that cannot be opened reads as empty, so a match with non-empty bytes also proves
    // that the file exists.
    static QByteArray read(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // lstat does not follow links, so a link in a folder's place shows its own mode and not the
    // target's. The mask keeps the sticky bit beside the nine permission bits; -1 means nothing is
    // there.
    static int mode(const QString& folder) {
        struct stat st;
        return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    QTemporaryDir root;
    QByteArray oldData, oldHome;
    bool hadData = false;
    QString oldCwd;
};
}  // namespace

TEST_F(Trash, HomeTrashIsMadeUnderAFreshDataFolder) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("fresh/share")));
    // The space and the percent sign stay as they are in the trashed name and the record's file
    // name, but inside the record they must become %20 and %25.
    const QString file = makeFile("in/my photo 100%.png", "pixels");
    QString reason;
    ASSERT_TRUE(moveFileToTrash(file, &reason)) << reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    const QString trash = path("fresh/share/Trash");
    EXPECT_EQ(homeTrashFolder(), trash);
    EXPECT_EQ(read(trash + "/files/my photo 100%.png"), QByteArray("pixels"));
    const QByteArray info = read(trash + "/info/my photo 100%.png.trashinfo");
    // The part before "in/" goes in unencoded, so this needs a temporary folder whose path
    // percent-encoding leaves alone.
    const QByteArray encoded = QFile::encodeName(path("in/my%20photo%20100%25.png"));
    // The whole record is matched: header, path, then a local-style date without a zone, such as
    // 2024-01-31T08:05:09. The path is escaped because its dots would otherwise match any
    // character.
    const QRegularExpression shape(QStringLiteral("^\\[Trash Info\\]\nPath=%1\nDeletionDate="
                                                  "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")
                                       .arg(QRegularExpression::escape(QString::fromLatin1(encoded))));
    EXPECT_TRUE(shape.match(QString::fromLatin1(info)).hasMatch()) << info.toStdString();
    // The empty entry stands for the trash folder itself.
    for (const char* sub : {"", "/files", "/info"}) EXPECT_EQ(mode(trash + sub), 0700) << sub;
}

// The trash is not emptied between the cases, so they build on each other: x.png is taken by the
// first, and the next two become x_2.png and x_3.png. The number goes before the extension, but a
// leading dot starts no extension: .hidden becomes .hidden_2.
TEST_F(Trash, SameNamesGetFreeNames) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
    const QString trash = path("data/Trash");
    struct Case {
        const char* file;
        const char* trashed;  // its name in the trash
    } cases[] = {
        {"a/x.png", "x.png"}, {"b/x.png", "x_2.png"}, {"c/x.png", "x_3.png"},
        {"a/noext", "noext"}, {"b/noext", "noext_2"}, {"a/.hidden", ".hidden"}, {"b/.hidden", ".hidden_2"},
    };
    for (const Case& c : cases) {
        // The file holds its own source path, so the check below can tell which of the equally
        // named files got which name.
        const QString file = makeFile(QLatin1String(c.file), c.file);
        QString reason;
        ASSERT_TRUE(moveFileToTrash(file, &reason)) << c.file << ": " << reason.toStdString();
        EXPECT_EQ(read(trash + "/files/" + c.trashed), QByteArray(c.file));
        EXPECT_TRUE(read(trash + "/info/" + c.trashed + ".trashinfo").contains("\nPath=" + QFile::encodeName(file) + "\n"))
            << c.trashed;
    }
}

TEST_F(Trash, NamesTooLongForTheirRecordGoUnderAShorterName) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
    const QString trash = path("data/Trash");
    // 250 bytes each: with ".trashinfo" no record of that name could be made.
    const QByteArray ascii = QByteArray(246, 'a') + ".png";
    // 121 characters of two bytes plus the six of "x.jpeg" make 248 bytes, and 258 with
    // ".trashinfo", above the limit of 255.
    const QByteArray wide = QByteArray("\xc3\xa9").repeated(121) + "x.jpeg";  // "é" never cut in two
    const QByteArray bare = QByteArray(250, 'b');                            // no extension at all
    // The ASCII name comes twice, so the second one needs a name that is both shortened and free.
    const struct {
        QByteArray name;
        const char* folder;
    } cases[] = {{ascii, "a"}, {ascii, "b"}, {wide, "a"}, {bare, "a"}};
    QSet<QByteArray> trashedNames;
    for (const auto& c : cases) {
        const QString file = makeFile(QLatin1String(c.folder) + QLatin1Char('/') + QFile::decodeName(c.name), c.name);
        ASSERT_TRUE(QFileInfo::exists(file));
        QString reason;
        ASSERT_TRUE(moveFileToTrash(file, &reason)) << reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
        // The one file in the trash that holds these bytes and was not there before.
        QByteArray trashed;
        // How a name is shortened is not laid down here, so the trashed file is found by its
        // content, which is its old name. Both ASCII files hold the same bytes; skipping the names
        // already seen tells the second from the first.
        for (const QString& n : QDir(trash + "/files").entryList(QDir::Files))
            if (!trashedNames.contains(QFile::encodeName(n)) && read(trash + "/files/" + n) == c.name)
                trashed = QFile::encodeName(n);
        ASSERT_FALSE(trashed.isEmpty());
        trashedNames.insert(trashed);
        // ".trashinfo" is 10 bytes long, and record name and suffix together must fit into 255.
        EXPECT_LE(trashed.size() + 10, 255) << trashed.toStdString();
        // A sequence cut in the middle would decode to a replacement character and so not encode
        // back to the same bytes.
        EXPECT_TRUE(QString::fromUtf8(trashed).toUtf8() == trashed) << "cut inside a character";
        // The bare name has no dot, lastIndexOf gives -1, and the extension check is skipped.
        const int dot = c.name.lastIndexOf('.');
        if (dot > 0) {
            EXPECT_TRUE(trashed.endsWith(c.name.mid(dot))) << trashed.toStdString();
        }
        // The record is named after it and keeps the whole original path.
        EXPECT_TRUE(read(QFile::decodeName(QFile::encodeName(trash) + "/info/" + trashed + ".trashinfo"))
                        .contains("\nPath=" + QFile::encodeName(file).toPercentEncoding("/") + "\n"))
            << trashed.toStdString();
    }
    EXPECT_EQ(trashedNames.size(), 4);
}

TEST_F(Trash, NoUsableTrashKeepsTheFile) {
    makeFile("plain.txt");
    struct Case {
        const char* what;
        QByteArray data, home;  // environment; empty data: unset
        const char* prepare;    // a folder to plant as a link to another folder, if any
    } cases[] = {
        {"data folder under a file", QFile::encodeName(path("plain.txt/share")), QByteArray(), nullptr},
        {"relative data folder and home", "share", "home", nullptr},
        {"files/ is a link", QFile::encodeName(path("linked")), QByteArray(), "linked/Trash/files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("XDG_DATA_HOME", c.data);
        // HOME is set in every round, so a fallback from the data folder cannot reach the real
        // home of whoever runs the tests.
        qputenv("HOME", c.home);
        if (c.prepare) {
            QDir().mkpath(path("elsewhere"));
            QDir().mkpath(QFileInfo(path(QLatin1String(c.prepare))).path());
            // The parent folder is real and its last part, "files", is the link; a move that
            // followed it would put the file into "elsewhere".
            ASSERT_TRUE(QFile::link(path("elsewhere"), path(QLatin1String(c.prepare))));
        }
        const QString file = makeFile("keep/me.png", "kept");
        QString reason;
        EXPECT_FALSE(moveFileToTrash(file, &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(read(file), QByteArray("kept"));
        // In the first two rounds "elsewhere" does not exist yet and counts as empty; the check
        // bites in the round with the link.
        EXPECT_TRUE(QDir(path("elsewhere")).isEmpty());
    }
    QString reason;
    EXPECT_FALSE(moveFileToTrash(path("missing.png"), &reason));
    EXPECT_FALSE(reason.isEmpty());
}

TEST_F(Trash, TopOfMountTrash) {
    const QString uid = QString::number(::getuid());
    struct Case {
        const char* what;
        int sharedMode;     // mode of a planted ".Trash", -1: none
        bool linkOwn;       // ".Trash-$uid" planted as a link
        const char* chosen;  // relative to the top folder; empty: refused
    } cases[] = {
        {"no shared trash", -1, false, ".Trash-$uid"},
        {"shared trash with sticky bit", 01777, false, ".Trash/$uid"},
        {"shared trash without sticky bit", 0777, false, ".Trash-$uid"},
        {"own trash is a link", -1, true, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A top folder of its own for each case keeps a trash made in one round from being found
        // in the next.
        const QString top = path(QStringLiteral("top%1").arg(++n));
        QDir().mkpath(top);
        if (c.sharedMode >= 0) {
            QDir().mkpath(top + "/.Trash");
            // mkpath's mode is subject to the umask, so chmod sets the exact bits, the sticky one
            // included.
            ASSERT_EQ(::chmod(QFile::encodeName(top + "/.Trash").constData(), mode_t(c.sharedMode)), 0);
        }
        if (c.linkOwn) {
            QDir().mkpath(path("elsewhere"));
            ASSERT_TRUE(QFile::link(path("elsewhere"), top + "/.Trash-" + uid));
        }
        QString reason;
        const QString trash = topDirTrashFolder(top, &reason);
        // With user id 1000, ".Trash/$uid" becomes ".Trash/1000". The refused case stays empty and
        // takes the branch below.
        const QString want = QString::fromLatin1(c.chosen).replace(QLatin1String("$uid"), uid);
        if (want.isEmpty()) {
            EXPECT_TRUE(trash.isEmpty()) << trash.toStdString();
            EXPECT_FALSE(reason.isEmpty());
            EXPECT_TRUE(QDir(path("elsewhere")).isEmpty());
            continue;
        }
        ASSERT_EQ(trash, top + QLatin1Char('/') + want) << reason.toStdString();
        EXPECT_EQ(mode(trash), 0700);
        // Records under a top folder name the file relative to it.
        const QString file = makeFile(QStringLiteral("top%1/photos/p.png").arg(n), "p");
        ASSERT_TRUE(moveIntoTrashFolder(file, trash, top, &reason)) << reason.toStdString();
        EXPECT_EQ(read(trash + "/files/p.png"), QByteArray("p"));
        EXPECT_TRUE(read(trash + "/info/p.png.trashinfo").contains("\nPath=photos/p.png\n"));
    }
}

// Without the codec installed here, a byte like 0xFF would decode to the replacement character and
// the name could not be encoded back.
TEST_F(Trash, RecordsKeepTheNamesOwnBytes) {
    // Names are bytes: one that is no UTF-8 must come back from its record as it was.
    installByteKeepingFileNames();
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
    const QByteArray folder = QFile::encodeName(path("in"));
    QDir().mkpath(path("in"));
    struct Case {
        QByteArray name, encoded;
    } cases[] = {
        {"\xff\xfe.png", "%FF%FE.png"},
        {"caf\xc3\xa9 #1.png", "caf%C3%A9%20%231.png"},
        {"a\x80z", "a%80z"},
    };
    for (const Case& c : cases) {
        const QByteArray file = folder + '/' + c.name;
        QFile out(QFile::decodeName(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << c.encoded.constData();
        out.write(c.name);
        out.close();
        QString reason;
        ASSERT_TRUE(moveFileToTrash(QFile::decodeName(file), &reason)) << reason.toStdString();
        const QByteArray info = read(path("data/Trash/info/") + QFile::decodeName(c.name) + ".trashinfo");
        // The slashes of the folder stay bare, while bytes outside the unreserved ASCII characters
        // become %XX: "é" gives %C3%A9 and "#" gives %23.
        EXPECT_TRUE(info.contains("\nPath=" + folder.toPercentEncoding("/") + '/' + c.encoded + '\n'))
            << info.toStdString();
        // Goes the way a restore would: skips the five characters of "Path=", takes the rest of
        // the line and decodes it to the raw path.
        const int at = info.indexOf("Path=") + 5;
        EXPECT_EQ(QByteArray::fromPercentEncoding(info.mid(at, info.indexOf('\n', at) - at)), file);
        EXPECT_EQ(read(path("data/Trash/files/") + QFile::decodeName(c.name)), c.name);
    }
}

TEST_F(Trash, OnlyTheExpectedFileGoesToTheTrash) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
    const QString file = makeFile("in/a.png", "converted");
    // This variable hides the fixture's read(), which is why the calls below are written
    // Trash::read.
    const FileIdentity read = identityAt(file);
    ASSERT_TRUE(read.known);
    // Another file renamed over the one that was read stays where it is, and no record is left.
    const QString other = makeFile("in/new.png", "never converted");
    // rename replaces the target, so the path stays the same while the file behind it is a
    // different one.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
    QString reason;
    EXPECT_EQ(moveFileToTrashIfStill(file, read, &reason), GuardedOutcome::Changed);
    EXPECT_EQ(Trash::read(file), QByteArray("never converted"));
    EXPECT_TRUE(QDir(path("data/Trash/files")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(path("data/Trash/info")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The file itself goes.
    const FileIdentity now = identityAt(file);
    // With the identity taken after the swap the same call succeeds, so the refusal above came
    // from the identity and not from the path.
    EXPECT_EQ(moveFileToTrashIfStill(file, now, &reason), GuardedOutcome::Done) << reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(Trash::read(path("data/Trash/files/a.png")), QByteArray("never converted"));
}
