/*
 * Checks path and time conversions, then the capture of a file's times and attribute bits and
 * their transfer to another file. The conversions are tested on plain values, while the fixture's
 * tests work on real files in a temporary directory. There a MyFileAttribute reads its file when
 * constructed, and apply later writes the parts chosen by the bits to a target path. Times and
 * modes are set up and read back through POSIX calls, so the results do not depend on the class
 * under test.
 */
#include "app/core/files/fileattribute.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The length is counted before the prefix is added: 3 + 251 = 254 characters stay plain, while 3 +
// 252 = 255 get the prefix. The network path also reaches 255, as 6 + 249. Slashes turn into
// backslashes in either case.
TEST(LongPathForm, PrefixFrom255Characters) {
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {QStringLiteral("c:/a/b.jpg"), QStringLiteral("c:\\a\\b.jpg")},
        {QStringLiteral("c:/") + QString(251, QLatin1Char('x')), QStringLiteral("c:\\") + QString(251, QLatin1Char('x'))},
        {QStringLiteral("c:/") + QString(252, QLatin1Char('x')),
         QStringLiteral("\\\\?\\c:\\") + QString(252, QLatin1Char('x'))},
        // A network path keeps its two leading separators behind the prefix.
        {QStringLiteral("//srv/") + QString(249, QLatin1Char('y')),
         QStringLiteral("\\\\?\\\\\\srv\\") + QString(249, QLatin1Char('y'))},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsLongPathForm(c.path), c.expected) << c.path.size();
    // At 305 characters this is well past the limit, yet longPathForm must return it untouched on
    // a POSIX system.
    const QString longPosix = QStringLiteral("/tmp/") + QString(300, QLatin1Char('z'));
    EXPECT_EQ(longPathForm(longPosix), longPosix);
}

TEST(FileTime, ConvertsFromAndToUnixTime) {
    // File times count 100 ns units from the start of 1601, so the Unix epoch is 11644473600
    // seconds times 10000000.
    EXPECT_EQ(fileTimeFromUnix(0, 0), 116444736000000000LL);
    // The nanoseconds are multiples of 100, as anything finer is lost in a file time. The third
    // row lies before 1970 and must still return a non-negative nanosecond part.
    const qint64 cases[][2] = {{0, 0}, {1700000000, 123456700}, {-86400, 500}, {4102444800LL, 999999900}};
    for (const auto& c : cases) {
        // Starting at -1 keeps an output that was never written from passing as the zeros of the
        // first row.
        qint64 s = -1, ns = -1;
        fileTimeToUnix(fileTimeFromUnix(c[0], c[1]), &s, &ns);
        EXPECT_EQ(s, c[0]);
        EXPECT_EQ(ns, c[1]);
    }
}

class FileAttributeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // The file is closed when f goes out of scope, so the data is flushed before a caller sets
    // times or modes.
    void write(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Access time comes first in the array, as utimensat expects. The 100 and 700 ns are whole
    // file time units, so they survive the conversion exactly.
    static void setTimes(const QString& file, time_t access, time_t modified) {
        const struct timespec ts[2] = {{access, 100}, {modified, 700}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), ts, 0), 0);
    }
    // Uses EXPECT because ASSERT needs a function returning void; after a failed stat the caller
    // gets a zeroed struct.
    static struct stat statOf(const QString& file) {
        struct stat st{};
        EXPECT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
        return st;
    }
    QTemporaryDir dir;
};

TEST_F(FileAttributeTest, DatesSurviveASaveThroughATemporaryFile) {
    const QString input = path("in.jpg");
    const QString output = path("out.png");
    write(input, "input");
    setTimes(input, 1000000000, 1200000000);
    write(output, "old output");

    for (int bits : {MyFileAttribute::ApplyAccessWrite, MyFileAttribute::ApplyAllTimes}) {
        const MyFileAttribute captured(input);
        EXPECT_EQ(captured.writeTime(), fileTimeFromUnix(1200000000, 700));
        // The output is replaced the way saving replaces it: a new file renamed over the old one.
        QSaveFile save(output);
        ASSERT_TRUE(save.open(QIODevice::WriteOnly));
        save.write("converted");
        ASSERT_TRUE(save.commit());
        // The renamed file carries fresh times, which proves that the match below comes from apply
        // and not from the previous pass of the loop.
        ASSERT_NE(statOf(output).st_mtim.tv_sec, 1200000000);

        captured.apply(output, bits);
        const struct stat st = statOf(output);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << bits;
        EXPECT_EQ(st.st_atim.tv_nsec, 100) << bits;
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000) << bits;
        EXPECT_EQ(st.st_mtim.tv_nsec, 700) << bits;
        EXPECT_EQ(captured.attributes() & MyFileAttribute::AttrReadOnly, 0u);
    }
    // Attributes alone leave the times alone.
    setTimes(output, 5, 6);
    // The input was modified at 1200000000, so a 6 that stays shows that no time was copied.
    MyFileAttribute(input).apply(output, MyFileAttribute::ApplyAttributes);
    EXPECT_EQ(statOf(output).st_mtim.tv_sec, 6);
}

TEST_F(FileAttributeTest, MissingFileIsUnknownAndAppliesNothing) {
    const MyFileAttribute missing(path("missing.jpg"));
    EXPECT_EQ(missing.attributes(), 0xFFFFFFFFu);
    EXPECT_EQ(missing.creationTime(), 0);
    EXPECT_EQ(missing.accessTime(), 0);
    EXPECT_EQ(missing.writeTime(), 0);
    // The unknown value has all bits set, the read-only one included, so isReadOnly must treat it
    // apart from a real set of attributes.
    EXPECT_FALSE(missing.isReadOnly());

    const QString target = path("target.png");
    write(target, "x");
    setTimes(target, 111, 222);
    // Fixes the mode so that the later check does not depend on the umask.
    ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0644), 0);
    missing.apply(target, MyFileAttribute::ApplyAttributes | MyFileAttribute::ApplyAllTimes);
    const struct stat st = statOf(target);
    EXPECT_EQ(st.st_mtim.tv_sec, 222);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A missing target is left missing.
    MyFileAttribute(target).apply(path("nowhere/none.png"), MyFileAttribute::ApplyAllTimes);
    EXPECT_FALSE(QFile::exists(path("nowhere/none.png")));
}

TEST_F(FileAttributeTest, ReadOnlyAndHiddenBits) {
    const QString locked = path("locked.tif");
    const QString hidden = path(".hidden.png");
    write(locked, "x");
    write(hidden, "y");
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0444), 0);

    // Both objects are captured before either file is changed. hiddenAttr therefore still
    // describes a writable file after its own file has been made read-only, and can lift the bit
    // from the other one.
    const MyFileAttribute lockedAttr(locked);
    EXPECT_TRUE(lockedAttr.isReadOnly());
    EXPECT_EQ(lockedAttr.attributes(), quint32(MyFileAttribute::AttrReadOnly));
    const MyFileAttribute hiddenAttr(hidden);
    EXPECT_FALSE(hiddenAttr.isReadOnly());
    // The hidden bit follows from the leading dot in the name, and the exact comparison shows that
    // no other bit is set.
    EXPECT_EQ(hiddenAttr.attributes(), quint32(MyFileAttribute::AttrHidden));
    EXPECT_EQ(MyFileAttribute(dir.path()).attributes() & MyFileAttribute::AttrDirectory,
              quint32(MyFileAttribute::AttrDirectory));

    // The read-only bit goes on and comes off again with the attributes.
    lockedAttr.apply(hidden, MyFileAttribute::ApplyAttributes);
    // No write bit may remain for owner, group or others, whereas on the way back only the owner's
    // is required.
    EXPECT_EQ(statOf(hidden).st_mode & 0222, 0u);
    hiddenAttr.apply(locked, MyFileAttribute::ApplyAttributes);
    EXPECT_NE(statOf(locked).st_mode & 0200, 0u);
}

TEST_F(FileAttributeTest, TargetWithoutWriteAccessKeepsItsTimes) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any file";
    const QString input = path("in.jpg");
    const QString target = path("ro.png");
    write(input, "a");
    write(target, "b");
    setTimes(input, 1000, 2000);
    setTimes(target, 3000, 4000);
    ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0444), 0);
    // An owner may set explicit times even on a 0444 file, so the kept 4000 results from how apply
    // works and not from a ban by the system.
    MyFileAttribute(input).apply(target, MyFileAttribute::ApplyAllTimes);
    EXPECT_EQ(statOf(target).st_mtim.tv_sec, 4000);
}

}  // namespace
