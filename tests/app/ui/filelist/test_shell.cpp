// Shell services on this platform and the tool tip label: type icons, the
// trash, and one tip that follows the mouse.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QScreen>
#include <QBuffer>
#include <QTest>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/ui/preview/mytooltip.h"
#include "app/ui/filelist/windowshelper.h"
#include "filelist_fixture.h"

using namespace filelist_test;

// Even an extension without a known type must yield an icon. The trash half points XDG_DATA_HOME
// at a scratch folder, so the file lands where the test can look for it and the user's own trash
// stays out of it.
TEST(Shell, TypeIconsAndTrash) {
    for (const char* name : {"a.png", "b.jpg", "c.txt", "d.pdf", "e.zip", "f.unknownkind"}) {
        const QString path = makeFile(QLatin1String(name));
        EXPECT_FALSE(WindowsHelper::winIconPixmap(path, 32, 32).isNull()) << name;
    }
    const QString dataHome = scratchFolder() + QStringLiteral("/xdgdata");
    QDir().mkpath(dataHome);
    // An unset variable comes back as an empty array, and the empty string written back at the end
    // counts as unset under the XDG base directory rules.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    const QString path = makeFile(QStringLiteral("to-trash.png"));
    EXPECT_TRUE(WindowsHelper::moveToRecycleBin(nullptr, path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(dataHome + QStringLiteral("/Trash/files/to-trash.png")));
    // A path that does not exist has to be reported as a failure, not as a file already gone.
    EXPECT_FALSE(WindowsHelper::moveToRecycleBin(nullptr, scratchFolder() + QStringLiteral("/missing.png")));
    qputenv("XDG_DATA_HOME", saved);
}

// trash-cli reads the trash folders by their own rules: every file we move
// there is listed under its original path, whatever its name holds, and a
// second file of the same name is kept beside the first.
TEST(Shell, TrashCliListsWhatWasTrashed) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("trash-list"));
    if (tool.isEmpty()) GTEST_SKIP() << "trash-list (trash-cli) is missing";
    const QString dataHome = scratchFolder() + QStringLiteral("/xdgdata-cli");
    const QString folder = scratchFolder() + QStringLiteral("/to trash");
    QDir().mkpath(dataHome);
    QDir().mkpath(folder);
    // Saved because the variable belongs to the whole process, and later tests would otherwise
    // inherit this test's trash.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    QStringList expected;
    // The names try the percent-encoding of the stored path: a space, a literal "%20" that must
    // not turn into a space, a lone "%", multi-byte UTF-8 and characters reserved in URIs.
    for (const QString& name : {QStringLiteral("plain.png"), QStringLiteral("a b%20c%.png"),
                                QString::fromUtf8("na\xc3\xafve \xc3\xbc \xe2\x82\xac.png"),
                                QStringLiteral("semi;colon#hash?&=+'.png"), QStringLiteral("same.png"),
                                QStringLiteral("same.png"), QStringLiteral("no-extension")}) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // The move happens inside the loop, so the second "same.png" can be created at a path that
        // is free again and then meets the first one in the trash.
        EXPECT_TRUE(WindowsHelper::moveToRecycleBin(nullptr, path)) << name.toStdString();
        expected << path;
    }
    qputenv("XDG_DATA_HOME", saved);

    QProcess list;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The process's own variable has been put back by now, so the tool is told about the scratch
    // trash through its private environment.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // The output is decoded as UTF-8 below, so the tool has to print names in that encoding
    // whatever locale the tests run under.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    list.setProcessEnvironment(env);
    list.start(tool, QStringList());
    ASSERT_TRUE(list.waitForFinished(60000));
    // "date time original-path" a line; other volumes' trash may be listed too.
    QStringList listed;
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"));
    for (const QString& text : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        // The prefix keeps only paths from this test's folder. The date and time are matched but
        // not compared.
        if (m.hasMatch() && m.captured(1).startsWith(folder + QLatin1Char('/'))) listed << m.captured(1);
    }
    // Sorting takes the tool's listing order out of the comparison. Duplicates survive it, so
    // "same.png" has to be listed twice.
    expected.sort();
    listed.sort();
    EXPECT_EQ(listed, expected) << QString::fromUtf8(list.readAllStandardError()).toStdString();
    // Seven files went in, two under one name, so seven must be stored. A second "same.png"
    // replacing the first would leave six.
    EXPECT_EQ(QDir(dataHome + QStringLiteral("/Trash/files")).entryList(QDir::Files).size(), expected.size());
}

// The table pins the rule for "file,index": the comma has to follow the last full stop. "a,b.txt"
// has its comma before the stop and is a plain name, and ",3" has no stop. An index that is not a
// number, as in "lib.dll,abc", reads as 0.
TEST(Shell, IconLocations) {
    // For rows with location false, file and index are placeholders that the loop does not
    // compare.
    struct Case {
        const char* path;
        bool location;
        const char* file;
        int index;
    } cases[] = {
        {"C:\\Windows\\System32\\shell32.dll,4", true, "C:\\Windows\\System32\\shell32.dll", 4},
        {"photo.2024,3", true, "photo.2024", 3},  // the comma after the last full stop
        {"/icons/lib.dll,-7", true, "/icons/lib.dll", -7},
        {"/icons/lib.dll,abc", true, "/icons/lib.dll", 0},
        {"a,b.txt", false, "", 0},
        {",3", false, "", 0},
        {"/photos/plain.png", false, "", 0},
    };
    for (const Case& c : cases) {
        QString file;
        // No row expects -100, so an index that the split leaves unwritten shows up, including
        // where 0 is expected.
        int index = -100;
        ASSERT_EQ(WindowsHelper::splitIconLocation(QLatin1String(c.path), &file, &index), c.location) << c.path;
        if (!c.location) continue;
        EXPECT_EQ(file, QLatin1String(c.file)) << c.path;
        EXPECT_EQ(index, c.index) << c.path;
    }
}

namespace {
// Encodes a square of one colour in memory. The colour is ARGB, so the top byte must be ff for an
// opaque picture.
QByteArray pngBytes(int size, QRgb colour) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An icon file of two PNG entries: red 16 x 16, then blue 32 x 32.
QString makeTwoIconFile() {
    const QByteArray images[] = {pngBytes(16, 0xffff0000), pngBytes(32, 0xff0000ff)};
    QByteArray file;
    // Icon files are little-endian, low byte first: 38 becomes 26 00 in hex. The shift binds
    // tighter than the mask, so the high byte is (v >> 8) & 0xff.
    auto put16 = [&](int v) { file.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
    auto put32 = [&](int v) { put16(v & 0xffff), put16(v >> 16 & 0xffff); };
    // The six-byte header: a reserved zero, type 1 for icons, and the number of images.
    put16(0), put16(1), put16(2);
    // Image data starts after the header and two 16-byte directory entries, at 6 + 32 = 38.
    int offset = 6 + 2 * 16;
    for (int i = 0; i < 2; ++i) {
        const int size = i ? 32 : 16;
        // Width, height, palette size and a reserved byte. With the planes, bit depth, length and
        // offset below, they make up one 16-byte entry.
        file.append(char(size)).append(char(size)).append('\0').append('\0');
        put16(1), put16(32), put32(images[i].size()), put32(offset);
        offset += images[i].size();
    }
    // The images must follow in directory order and without gaps, because the offsets were added
    // up that way.
    file.append(images[0]).append(images[1]);
    const QString path = scratchFolder() + QStringLiteral("/two.ico");
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(file);
    return path;
}

// Atomic because the test changes it while a lookup on a worker thread may be reading it.
std::atomic<int> g_lookupDelayMs{0};

// Stands in for the real lookup. The delay is read once on entry, so a later change does not
// shorten a sleep already begun, and the name "slow" shows that the answer came from here.
WindowsHelper::ShellIcon slowLookup(const QString&, int, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_lookupDelayMs.load()));
    WindowsHelper::ShellIcon icon;
    icon.themeName = QStringLiteral("slow");
    icon.found = true;
    return icon;
}

// Qt takes a plain function as message handler, so the collected warnings have to live outside it.
QStringList g_warnings;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) g_warnings << text;
}
}  // namespace

TEST(Shell, IconLocationReadsThatIcon) {
    // The library lists an icon file's images largest first.
    const QString file = makeTwoIconFile();
    // With the largest first, index 0 is the blue 32 x 32 image and 1 the red 16 x 16 one, the
    // reverse of their order in the file. The small image comes back at its own size although 64 x
    // 64 was asked for.
    const WindowsHelper::ShellIcon second = WindowsHelper::winIcon(file + QStringLiteral(",1"), 64, 64, 5000);
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second.image.size(), QSize(16, 16));
    EXPECT_EQ(second.image.pixel(5, 5), 0xffff0000u);
    // The first, fitted into a smaller request.
    const QPixmap small = WindowsHelper::winIconPixmap(file + QStringLiteral(",0"), 16, 16);
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(small.toImage().pixel(5, 5), 0xff0000ffu);
    // An icon location whose file is missing gives a null pixmap, not a general type icon.
    EXPECT_TRUE(WindowsHelper::winIconPixmap(scratchFolder() + QStringLiteral("/none.dll,2"), 32, 32).isNull());
}

TEST(Shell, HungLookupIsAbandonedAndTheNextRunsOnANewWorker) {
    const QString path = makeFile(QStringLiteral("slow.png"));
    const WindowsHelper::IconLookup saved = WindowsHelper::setIconLookup(slowLookup);
    g_lookupDelayMs = 0;
    ASSERT_EQ(WindowsHelper::winIcon(path, 32, 32, 5000).themeName, QStringLiteral("slow"));
    // Kept only as an address to compare with. The abandoned worker is still sleeping when the
    // next one appears, so the new one cannot sit at the same address.
    const void* first = WindowsHelper::currentIconWorker();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(WindowsHelper::winIcon(path, 32, 32, 5000).themeName, QStringLiteral("slow"));
    EXPECT_EQ(WindowsHelper::currentIconWorker(), first);  // one worker serves request after request

    // Longer than the 200 ms the caller waits, so the request times out, yet shorter than the 1600
    // ms pause at the end.
    g_lookupDelayMs = 1500;
    g_warnings.clear();
    // Installed around this one call, so warnings from elsewhere in the test do not enter the
    // exact comparison below.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    const WindowsHelper::ShellIcon late = WindowsHelper::winIcon(path, 32, 32, 200);
    qInstallMessageHandler(previous);
    // No icon: the caller gave up before the lookup answered.
    EXPECT_TRUE(late.isNull());
    EXPECT_EQ(g_warnings, QStringList{QStringLiteral("WindowsHelper::winIcon: shell icon timed out for ") + path});
    EXPECT_EQ(WindowsHelper::currentIconWorker(), nullptr);

    // The abandoned worker is still in its lookup; the next request gets a new one.
    g_lookupDelayMs = 0;
    EXPECT_EQ(WindowsHelper::winIcon(path, 32, 32, 5000).themeName, QStringLiteral("slow"));
    EXPECT_NE(WindowsHelper::currentIconWorker(), nullptr);
    EXPECT_NE(WindowsHelper::currentIconWorker(), first);
    WindowsHelper::setIconLookup(saved);
    // The wait also runs the event loop, which gives the worker's clean-up a chance to happen
    // before the next test.
    QTest::qWait(1600);  // the abandoned one ends and deletes itself
}

TEST(Shell, TooltipFollowsAndHides) {
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));  // its activation would close a tip
    MyTooltip::showText(QPoint(10, 10), QString(), &owner);  // nothing shown: nothing happens
    EXPECT_EQ(MyTooltip::current(), nullptr);
    MyTooltip::showText(QPoint(50, 50), QStringLiteral("x 1 y 2"), &owner);
    MyTooltip* tip = MyTooltip::current();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->objectName(), QStringLiteral("mytooltip_label"));
    // The tip sits 2 right of and 21 below the given point: (50, 50) becomes (52, 71).
    EXPECT_EQ(tip->pos(), QPoint(52, 71));
    const int width = tip->width();
    MyTooltip::showText(QPoint(60, 50), QStringLiteral("x 100 y 200 colour 255 255 255"), &owner);
    EXPECT_EQ(MyTooltip::current(), tip);  // the same label, re-texted and moved
    EXPECT_GT(tip->width(), width);
    EXPECT_EQ(tip->pos(), QPoint(62, 71));
    // Near the bottom-right corner it sits above and left of the cursor, on the screen.
    const QRect area = QGuiApplication::screenAt(QPoint(50, 50))->availableGeometry();
    // Three pixels inside the corner, the usual offset of (2, 21) would push the tip off the
    // screen, so it has to change sides.
    const QPoint corner = area.bottomRight() - QPoint(3, 3);
    MyTooltip::showText(corner, QStringLiteral("corner"), &owner);
    EXPECT_LT(tip->x(), corner.x());
    EXPECT_LT(tip->y(), corner.y());
    EXPECT_TRUE(area.contains(tip->geometry()));
    // A click anywhere closes it.
    QTest::mouseClick(&owner, Qt::LeftButton);
    EXPECT_EQ(MyTooltip::current(), nullptr);
    QApplication::processEvents();
}
