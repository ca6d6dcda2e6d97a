// Acts made only while a file is still the one expected: removing, and
// putting a finished file over a target.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "app/platform/fileidentity.h"

namespace {

class FileIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    QString path(const QString& rel) const { return root.path() + QLatin1Char('/') + rel; }
    QString make(const QString& rel, const QByteArray& bytes) const {
        QFile f(path(rel));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return f.fileName();
    }
    static QByteArray read(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Everything in the folder, hidden names too: nothing private may stay.
    QStringList entries() const {
        return QDir(root.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }
    static void rename(const QString& from, const QString& to) {
        ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    }
    QTemporaryDir root;
};

}  // namespace

TEST_F(FileIdentityTest, SizeAndTimeTellAFileChangedInPlace) {
    const QString a = make("a", "one");
    const FileIdentity before = identityAt(a);
    ASSERT_TRUE(before.known);
    EXPECT_EQ(identityAt(a), before);
    // Same inode, other contents: the same file, but not as it was.
    make("a", "other");
    EXPECT_TRUE(identityAt(a).sameFile(before));
    EXPECT_NE(identityAt(a), before);
    // A link is itself; through it, the file it names.
    ASSERT_TRUE(QFile::link(a, path("link")));
    EXPECT_FALSE(identityAt(path("link")).sameFile(before));
    EXPECT_TRUE(identityThrough(path("link")).sameFile(before));
    EXPECT_FALSE(identityAt(path("missing")).known);
}

TEST_F(FileIdentityTest, RemoveTakesOnlyTheFileThatWasSeen) {
    struct Case {
        const char* what;
        void (*change)(const QString& path, const QString& other);  // between the look and the removal
        GuardedOutcome outcome;
        const char* left;  // contents at the path afterwards, null: nothing
    } cases[] = {
        {"unchanged", [](const QString&, const QString&) {}, GuardedOutcome::Done, nullptr},
        {"another file renamed over it", [](const QString& p, const QString& o) { FileIdentityTest::rename(o, p); },
         GuardedOutcome::Changed, "new"},
        {"a link renamed over it",
         [](const QString& p, const QString& o) {
             ASSERT_TRUE(QFile::link(o, p + ".lnk"));
             FileIdentityTest::rename(p + ".lnk", p);
         },
         GuardedOutcome::Changed, "new"},
        {"written again in place",
         [](const QString& p, const QString&) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(" and more");
         },
         GuardedOutcome::Changed, "seen and more"},
        {"gone", [](const QString& p, const QString&) { QFile::remove(p); }, GuardedOutcome::Changed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString p = make("p.png", "seen");
        const FileIdentity seen = identityAt(p);
        const QString other = make("other", "new");
        c.change(p, other);
        EXPECT_EQ(removeIfStill(p, seen), c.outcome);
        if (c.left) EXPECT_EQ(read(p), QByteArray(c.left));
        else
            EXPECT_FALSE(QFileInfo(p).exists() || QFileInfo(p).isSymLink());
        QFile::remove(p);
        QFile::remove(other);
        EXPECT_EQ(entries(), QStringList());
    }
}

TEST_F(FileIdentityTest, ReplaceGoesOnlyOverTheFileDecidedOn) {
    struct Case {
        const char* what;
        bool targetThere;  // when the replacement was decided
        void (*change)(const QString& target, const QString& other);
        GuardedOutcome outcome;
        const char* left;  // at the target afterwards
    } cases[] = {
        {"replaced as decided", true, [](const QString&, const QString&) {}, GuardedOutcome::Done, "result"},
        {"new name as decided", false, [](const QString&, const QString&) {}, GuardedOutcome::Done, "result"},
        {"another file renamed over the target", true,
         [](const QString& t, const QString& o) { FileIdentityTest::rename(o, t); }, GuardedOutcome::Changed,
         "someone's"},
        {"a file appeared at a free name", false,
         [](const QString& t, const QString& o) { FileIdentityTest::rename(o, t); }, GuardedOutcome::Changed,
         "someone's"},
        {"the target went meanwhile", true, [](const QString& t, const QString&) { QFile::remove(t); },
         GuardedOutcome::Done, "result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString target = path("t.png");
        if (c.targetThere) make("t.png", "old");
        const FileIdentity decided = identityAt(target);
        const QString other = make("other", "someone's");
        const QString result = make("result.part", "result");
        c.change(target, other);
        EXPECT_EQ(replaceIfStill(result, target, decided), c.outcome);
        EXPECT_EQ(read(target), QByteArray(c.left));
        // A result that did not go in stays for its caller to remove; nothing else is left.
        EXPECT_EQ(QFileInfo::exists(result), c.outcome != GuardedOutcome::Done);
        QFile::remove(result);
        QFile::remove(other);
        QFile::remove(target);
        EXPECT_EQ(entries(), QStringList());
    }
}

TEST_F(FileIdentityTest, OneEntryIsOneNameInOneFolderAndOneFileIsOneInput) {
    QDir().mkpath(path(QStringLiteral("d")));
    const QString a = make(QStringLiteral("d/a.png"), "a");
    const QString b = make(QStringLiteral("d/b.png"), "b");
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(path(QStringLiteral("hard.png"))).constData()), 0);
    ASSERT_TRUE(QFile::link(a, path(QStringLiteral("soft.png"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("d")), path(QStringLiteral("linked"))));
    const struct {
        QString other;
        bool sameEntry;  // as a
    } cases[] = {
        {a, true},
        {path(QStringLiteral("d/../d/a.png")), true},
        {path(QStringLiteral("linked/a.png")), true},   // the folder reached through a link
        {path(QStringLiteral("hard.png")), false},      // the same file, another entry
        {path(QStringLiteral("soft.png")), false},
        {b, false},
        {path(QStringLiteral("d/missing.png")), false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameEntry(a, c.other), c.sameEntry) << c.other.toStdString();
    // Every name of a's file after the first is dropped; a missing path stays to fail on its own.
    const QString missing = path(QStringLiteral("d/missing.png"));
    EXPECT_EQ(oneEntryPerFile({a, b, path(QStringLiteral("d/../d/a.png")), path(QStringLiteral("hard.png")),
                               path(QStringLiteral("soft.png")), path(QStringLiteral("linked/b.png")), missing, missing}),
              (QStringList{a, b, missing, missing}));
    // A link to the file (never read itself) gives way to the file named any
    // other way, before or after it; alone, or beside another link, it stays once.
    const QString soft = path(QStringLiteral("soft.png")), throughFolder = path(QStringLiteral("linked/a.png"));
    const QString soft2 = path(QStringLiteral("soft2.png"));
    ASSERT_TRUE(QFile::link(a, soft2));
    const struct {
        QStringList in, out;
    } orders[] = {
        {{soft, throughFolder}, {throughFolder}},
        {{throughFolder, soft}, {throughFolder}},
        {{soft, b, a}, {b, a}},
        {{soft}, {soft}},
        {{soft, soft2}, {soft}},
    };
    for (const auto& o : orders) EXPECT_EQ(oneEntryPerFile(o.in), o.out) << o.in.join(' ').toStdString();
}
