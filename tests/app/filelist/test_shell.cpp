// Shell services on this platform and the tool tip label: type icons, the
// trash, and one tip that follows the mouse.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/filelist/mytooltip.h"
#include "app/ui/filelist/windowshelper.h"
#include "filelist_fixture.h"

using namespace filelist_test;

TEST(Shell, TypeIconsAndTrash) {
    for (const char* name : {"a.png", "b.jpg", "c.txt", "d.pdf", "e.zip", "f.unknownkind"}) {
        const QString path = makeFile(QLatin1String(name));
        EXPECT_FALSE(WindowsHelper::winIconPixmap(path, 32, 32).isNull()) << name;
    }
    const QString dataHome = scratchFolder() + QStringLiteral("/xdgdata");
    QDir().mkpath(dataHome);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    const QString path = makeFile(QStringLiteral("to-trash.png"));
    EXPECT_TRUE(WindowsHelper::moveToRecycleBin(nullptr, path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(dataHome + QStringLiteral("/Trash/files/to-trash.png")));
    EXPECT_FALSE(WindowsHelper::moveToRecycleBin(nullptr, scratchFolder() + QStringLiteral("/missing.png")));
    qputenv("XDG_DATA_HOME", saved);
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
    EXPECT_EQ(tip->pos(), QPoint(52, 71));
    const int width = tip->width();
    MyTooltip::showText(QPoint(60, 50), QStringLiteral("x 100 y 200 colour 255 255 255"), &owner);
    EXPECT_EQ(MyTooltip::current(), tip);  // the same label, re-texted and moved
    EXPECT_GT(tip->width(), width);
    EXPECT_EQ(tip->pos(), QPoint(62, 71));
    // Near the bottom-right corner it sits above and left of the cursor, on the screen.
    const QRect area = QGuiApplication::screenAt(QPoint(50, 50))->availableGeometry();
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
