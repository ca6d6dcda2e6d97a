/*
 * Exercises zandry::Archive by writing zip files into temporary folders and reading them back with
 * independent tools, unzip and a Python script. The usual path is to construct an archive, add
 * members, then close it or let it go out of scope, and afterwards to check the file, its members
 * and that no temporary is left. Tests that need a tool which is not installed are skipped. The
 * debug level, the file size limit and the signal handler belong to the whole process, so the
 * tests that change them put them back.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>

#include "app/core/settings/appsettings.h"
#include "app/delivery/archive.h"
#include "local_servers.h"
#include "tests/support/output_capture.h"

namespace {

// If the script fails, its result has no "members" and the array is empty, so the callers' size
// checks catch it.
QJsonArray members(const QString& zip, bool data = true) {
    QStringList args{zip};
    if (!data) args << QStringLiteral("--no-data");
    return runJsonScript("read_zip.py", args).value(QStringLiteral("members")).toArray();
}

bool haveUnzip() { return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty(); }

// Zeros of a given size, produced on demand.
class ZeroDevice : public QIODevice {
public:
    explicit ZeroDevice(qint64 length) : length(length) {}
    qint64 size() const override { return length; }
    // Random access makes QIODevice keep a position, which readData uses to tell how much is left.
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = qMin(max, length - pos());
        // Besides marking the end, this keeps a negative count from becoming a huge size_t in
        // memset.
        if (n <= 0) return 0;
        memset(data, 0, size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 length;
};

TEST(Archive, MembersReadBackByUnzipAndZipfile) {
    if (!havePython() || !haveUnzip()) GTEST_SKIP() << "python3 or unzip missing";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.zip"));
    QByteArray big;
    // The pattern repeats after 251 bytes, a prime, so it never lines up with buffers sized in
    // powers of two: a block repeated or misplaced by such a size changes the hash.
    for (int i = 0; i < 100000; ++i) big += char(i % 251);
    struct Member {
        QString name;
        QByteArray data;
        bool added;
    };
    // Five names are accepted and six refused: a repeat, an absolute path, two that climb out of
    // the folder, a drive prefix and a backslash. Names differing in case are separate members.
    // The literal in the second row is split because "\x9f" followed directly by "e" would be read
    // as one longer hex escape.
    const Member list[] = {
        {QStringLiteral("a.jpg"), big, true},
        {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac.png"), QByteArray("euro"), true},
        {QStringLiteral("sub/deeper/b.png"), QByteArray("in a folder"), true},
        {QStringLiteral("empty.txt"), QByteArray(), true},
        {QStringLiteral("A.jpg"), QByteArray("other case"), true},
        {QStringLiteral("a.jpg"), QByteArray("duplicate"), false},
        {QStringLiteral("/etc/passwd"), QByteArray("x"), false},
        {QStringLiteral("../up.png"), QByteArray("x"), false},
        {QStringLiteral("sub/../../up.png"), QByteArray("x"), false},
        {QStringLiteral("C:evil.png"), QByteArray("x"), false},
        {QStringLiteral("a\\b.png"), QByteArray("x"), false},
    };
    {
        zandry::Archive archive(path, 1);
        for (const Member& m : list) EXPECT_EQ(archive.addFile(m.name, m.data), m.added) << m.name.toStdString();
        // Has to be checked before close(), which is what puts the finished file in place.
        EXPECT_FALSE(QFile::exists(path)) << "the target appears only when complete";
        EXPECT_TRUE(archive.close());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.zip")}) << "no temporary left";
    // -t makes unzip read every member and verify its checksum without unpacking anything.
    EXPECT_EQ(runProgram(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}), 0);
    const QJsonArray got = members(path);
    QStringList expectedNames;
    for (const Member& m : list)
        if (m.added) expectedNames << m.name;
    // Stops the test on a mismatch, because the loop below indexes both lists in step.
    ASSERT_EQ(got.size(), expectedNames.size());
    int i = 0;
    for (const Member& m : list) {
        if (!m.added) continue;
        // The index moves for accepted members only, so this also checks that they are stored in
        // the order they were added.
        const QJsonObject o = got.at(i++).toObject();
        EXPECT_EQ(o.value("name").toString(), m.name);
        EXPECT_EQ(o.value("sha256").toString(), sha256Hex(m.data)) << m.name.toStdString();
        // The flag is expected on plain ASCII names too, not just on the one that needs it.
        EXPECT_TRUE(o.value("utf8").toBool());
    }
    // Unpacked by unzip, the non-ASCII name survives.
    QTemporaryDir out;
    EXPECT_EQ(runProgram(QStringLiteral("unzip"), {QStringLiteral("-q"), path, QStringLiteral("-d"), out.path()}), 0);
    EXPECT_TRUE(QFile::exists(out.filePath(list[1].name)));
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("sub/deeper/b.png"))));
}

TEST(Archive, NothingAddedWritesNothingAndAnExistingArchiveIsAppendedTo) {
    if (!havePython()) GTEST_SKIP() << "python3 missing";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.zip"));
    { zandry::Archive untouched(path, 1); }
    EXPECT_FALSE(QFile::exists(path));
    {
        zandry::Archive first(path, 1);
        // There is no close() here: leaving the scope must finish the archive, since the file is
        // read straight afterwards.
        ASSERT_TRUE(first.addFile(QStringLiteral("one.txt"), QByteArray("1")));
    }
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    { zandry::Archive again(path, 1); }
    QFile check(path);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    // Opening an existing archive and adding nothing must leave it the same byte for byte.
    EXPECT_EQ(check.readAll(), before);
    {
        zandry::Archive second(path, 1);
        // Names already in the file count as duplicates, so the existing directory has to be read
        // before anything is added.
        EXPECT_FALSE(second.addFile(QStringLiteral("one.txt"), QByteArray("dup")));
        EXPECT_TRUE(second.addFile(QStringLiteral("two.txt"), QByteArray("2")));
    }
    const QJsonArray got = members(path);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got.at(0).toObject().value("name").toString(), QStringLiteral("one.txt"));
    EXPECT_EQ(got.at(1).toObject().value("name").toString(), QStringLiteral("two.txt"));

    // Neither an unknown type nor a missing folder is reported by the constructor; both show up as
    // a refused addFile.
    zandry::Archive unknown(dir.filePath(QStringLiteral("x.zip")), 7);
    EXPECT_FALSE(unknown.addFile(QStringLiteral("a"), QByteArray("a")));
    zandry::Archive noFolder(dir.filePath(QStringLiteral("missing/x.zip")), 1);
    EXPECT_FALSE(noFolder.addFile(QStringLiteral("a"), QByteArray("a")));
}

// Making an archive, a refused member included, says nothing on either stream
// unless the debug setting asks for diagnostics, which then go to standard output.
TEST(Archive, DiagnosticsOnlyOnStandardOutputAndOnlyWhenAskedFor) {
    QTemporaryDir dir;
    for (const int debug : {0, 1}) {
        SCOPED_TRACE(debug);
        setDebugLevel(debug);
        const QString path = dir.filePath(QStringLiteral("d%1.zip").arg(debug));
        // The captures begin before the archive is made and are taken after it is destroyed, so
        // anything said while closing is included.
        OutputCapture out(1), err(2);
        {
            zandry::Archive archive(path, 1);
            EXPECT_TRUE(archive.addFile(QStringLiteral("a.txt"), QByteArray("a")));
            EXPECT_FALSE(archive.addFile(QStringLiteral("a.txt"), QByteArray("again")));
        }
        const QByteArray said = out.take(), complained = err.take();
        // Reset before the checks, so that a failing one does not leave diagnostics on for later
        // tests.
        setDebugLevel(0);
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(complained, QByteArray());
        EXPECT_EQ(said.contains("containsFile: a.txt"), debug != 0) << said.constData();
        if (debug == 0) {
            EXPECT_EQ(said, QByteArray());
        }
    }
}

// close() answers whether an archive is at the path, on every road, and
// asking again gives the same answer; a failure gives the system's reason.
TEST(Archive, CloseSaysWhetherTheArchiveIsThere) {
    QTemporaryDir dir;
    const QString old = dir.filePath(QStringLiteral("old.zip"));
    {
        zandry::Archive first(old, 1);
        ASSERT_TRUE(first.addFile(QStringLiteral("one.txt"), QByteArray("1")));
        ASSERT_TRUE(first.close());
    }
    QFile oldFile(old);
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = oldFile.readAll();
    oldFile.close();
    // "there" is whether a file should be at the path afterwards, not whether this run wrote it:
    // abandoning over the old archive still expects true. An empty "why" means the error text is
    // not compared.
    const struct {
        const char* name;
        QString path;
        int type;
        bool add, abandon;
        bool there;
        QString why;
    } cases[] = {
        {"written", dir.filePath(QStringLiteral("new.zip")), 1, true, false, true, QString()},
        {"folder missing", dir.filePath(QStringLiteral("missing/x.zip")), 1, true, false, false,
         QStringLiteral("cannot create a file in %1: No such file or directory").arg(dir.filePath(QStringLiteral("missing")))},
        {"nothing added, nothing there", dir.filePath(QStringLiteral("none.zip")), 1, false, false, false,
         QStringLiteral("no member was added, so nothing was written")},
        {"nothing added to the old one", old, 1, false, false, true, QString()},
        {"abandoned over the old one", old, 1, true, true, true, QString()},
        {"abandoned, nothing there", dir.filePath(QStringLiteral("dropped.zip")), 1, true, true, false, QString()},
        {"unknown type", dir.filePath(QStringLiteral("seven.zip")), 7, true, false, false,
         QStringLiteral("archive type 7 is not supported")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Even with Replace, the old file may go only once a new archive is complete, which the
        // two rows using the old path rely on.
        zandry::Archive archive(c.path, c.type, zandry::Archive::Replace);
        // The result is ignored because some rows expect a refusal here and judge it by close()
        // and the error text.
        if (c.add) archive.addFile(QStringLiteral("two.txt"), QByteArray("2"));
        if (c.abandon) archive.abandon();
        EXPECT_EQ(archive.close(), c.there);
        EXPECT_EQ(archive.close(), c.there) << "asked again";
        EXPECT_EQ(QFileInfo(c.path).isFile(), c.there);
        if (!c.why.isEmpty()) {
            EXPECT_EQ(archive.errorString(), c.why);
        }
    }
    // Reopening starts from the beginning again, so this compares the whole file with the bytes
    // saved before the loop.
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(oldFile.readAll(), oldBytes) << "the old archive is untouched when nothing replaces it";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{QStringLiteral("new.zip"), QStringLiteral("old.zip")}))
        << "no temporary file is left";
}

TEST(Archive, LongMemberNamesOfAnExistingArchiveAreReadWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.zip"));
    // 5004 characters in all. If the name were cut short when the archive is read back, it would
    // no longer match and the duplicate below would be accepted.
    const QString longName = QString(5000, QLatin1Char('n')) + QStringLiteral(".txt");
    {
        zandry::Archive first(path, 1);
        ASSERT_TRUE(first.addFile(longName, QByteArray("1")));
    }
    zandry::Archive second(path, 1);
    EXPECT_FALSE(second.addFile(longName, QByteArray("dup")));
    EXPECT_TRUE(second.addFile(QStringLiteral("two.txt"), QByteArray("2")));
    EXPECT_TRUE(second.close());
}

TEST(Archive, MemberPastFourGibibytesTakesZip64) {
    if (!havePython()) GTEST_SKIP() << "python3 missing";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.zip"));
    // 4294967296 + 12345 = 4294979641, above the 4294967295 that a plain 32-bit zip size field can
    // hold.
    const qint64 size = (qint64(1) << 32) + 12345;
    {
        zandry::Archive archive(path, 1);
        ASSERT_TRUE(archive.addFile(QStringLiteral("small.txt"), QByteArray("before")));
        ZeroDevice zeros(size);
        // The device is passed unopened, so opening it is left to addFile. Its bytes are made as
        // they are read, and no buffer of that size is needed.
        ASSERT_TRUE(archive.addFile(QStringLiteral("zeros.bin"), &zeros));
        ASSERT_TRUE(archive.addFile(QStringLiteral("after.txt"), QByteArray("after")));
        ASSERT_TRUE(archive.close());
    }
    const QJsonArray got = members(path, false);
    ASSERT_EQ(got.size(), 3);
    // JSON numbers are read as doubles, which hold whole numbers of this size exactly, whereas an
    // int would be too small.
    EXPECT_EQ(got.at(1).toObject().value("size").toDouble(), double(size));
    if (haveUnzip()) {
        QByteArray listing;
        EXPECT_EQ(runProgram(QStringLiteral("unzip"), {QStringLiteral("-l"), path}, &listing), 0);
        EXPECT_TRUE(listing.contains(QByteArray::number(size))) << listing.constData();
    }
}

}  // namespace

TEST(Archive, AWriteThatFailsGivesTheSystemsReason) {
    // A file size limit fails the writes as a full disk would.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.zip"));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, so it must be set before the limit is lowered.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = before;
    // Only the soft limit changes, so the process may raise it again without special rights.
    cut.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    // Results are kept in variables and checked after the limit is lifted, so that the test's own
    // output is not subject to it.
    bool added = true, closed = true;
    QString why;
    {
        zandry::Archive archive(path, 1, zandry::Archive::Replace);
        // Incompressible bytes, larger than the limit.
        QByteArray noise(400000, '\0');
        // A fixed generator gives the same bytes on each run, taking the top eight bits of every
        // step: the first value is 1015568748, which yields byte 60.
        quint32 x = 1;
        for (char& c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
        added = archive.addFile(QStringLiteral("noise.bin"), noise);
        // Read before close(), so that the first reason is kept; the text is fetched again
        // afterwards only if there was none yet.
        why = archive.errorString();
        closed = archive.close();
        if (why.isEmpty()) why = archive.errorString();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    // The failure may surface in either call, depending on when the data reaches the disk, so it
    // is enough that one of them reports it.
    EXPECT_FALSE(added && closed);
    EXPECT_TRUE(why.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << why.toStdString();
    // Hidden files are listed as well, so a leftover temporary whose name starts with a dot would
    // be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}
