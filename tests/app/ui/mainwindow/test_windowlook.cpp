// How the window looks where no value shows it: the About tab's picture, and
// action panels that lay out the same whether added from the menu or loaded
// from a preset.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMap>
#include <QPixmap>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/core/startup/startup.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/panels/actionpanels.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/convertdialog.h"
#include "gui_fixture.h"
#include "window_helpers.h"

namespace {

class WindowLookTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        for (const char* group : {"Convert", "Start", "Load"}) store()->remove(QLatin1String(group));
        // As start-up does for the icons, and main for the panels.
        registerSearchPaths();
        registerActionPanels();
        dialog = std::make_unique<ConvertDialog>();
        w = new DlgConvert(*AppSettings::instance(), dialog.get());
        dialog->setConvertWidget(w);
        dialog->resize(1280, 800);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    static QSettings* store() { return AppSettings::instance()->store(); }

    std::unique_ptr<ConvertDialog> dialog;
    DlgConvert* w = nullptr;
};

TEST_F(WindowLookTest, TheAboutTabShowsItsPicture) {
    auto* label = child<QLabel>(w, "label");
    const QImage picture = label->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(picture.isNull()) << "the About picture is not among the program's resources";
    EXPECT_GE(picture.width(), 120);
    EXPECT_GE(picture.height(), 200);

    // On screen: the label shows it whole, pixel for pixel, beside the
    // information text.
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(5);
    QCoreApplication::processEvents();
    ASSERT_TRUE(label->isVisible());
    dialog->grab().save(QDir::currentPath() + QStringLiteral("/mainwindow_about.png"));
    const QImage shot = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect placed = QStyle::alignedRect(label->layoutDirection(), label->alignment(), picture.size(),
                                             label->contentsRect());
    ASSERT_TRUE(label->rect().contains(placed)) << "the label cuts its picture";
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    int same = 0, total = 0;
    for (int y = 0; y < rgb.height(); y += 7)
        for (int x = 0; x < rgb.width(); x += 7, ++total)
            same += shot.pixel(placed.topLeft() + QPoint(x, y)) == rgb.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(same, total);
    EXPECT_LE(label->mapTo(w, QPoint(label->width(), 0)).x(),
              child<QWidget>(w, "tbInfo")->mapTo(w, QPoint()).x());
}

// Every named widget of a panel: whether it is on show, and where.
struct Placement {
    bool shown;
    QRect rect;
    bool operator==(const Placement& o) const { return shown == o.shown && (!shown || rect == o.rect); }
};

QMap<QString, Placement> placements(QWidget* panel) {
    QMap<QString, Placement> found;
    found.insert(QStringLiteral("(panel)"), {true, QRect(QPoint(), panel->size())});
    for (QWidget* child : panel->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
        found.insert(name, {child->isVisibleTo(panel), QRect(child->mapTo(panel, QPoint()), child->size())});
    }
    return found;
}

std::string describe(const QMap<QString, Placement>& added, const QMap<QString, Placement>& loaded) {
    std::string text;
    for (auto it = added.begin(); it != added.end(); ++it) {
        const Placement other = loaded.value(it.key(), {false, QRect()});
        if (it.value() == other) continue;
        const auto one = [](const Placement& p) {
            return p.shown ? QStringLiteral("%1,%2 %3x%4")
                                 .arg(p.rect.x())
                                 .arg(p.rect.y())
                                 .arg(p.rect.width())
                                 .arg(p.rect.height())
                                 .toStdString()
                           : std::string("hidden");
        };
        text += "\n  " + it.key().toStdString() + ": added " + one(it.value()) + ", loaded " + one(other);
    }
    return text;
}

TEST_F(WindowLookTest, PanelsLayOutTheSameAddedAndLoadedFromAPreset) {
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(1);
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    QTemporaryDir dir;
    for (const char* action : {"Resize", "Unsharp Mask"}) {
        SCOPED_TRACE(action);
        modal::queueAnswer(chooseAction(action));
        QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(list->entries().size(), 1);
        auto* added = static_cast<ConvertActionPanelItem*>(list->entries().first());
        const QMap<QString, Placement> fresh = placements(added->panel);
        // Added to a list with room to spare, the entry keeps to what its
        // panel needs: no blank space, rows where the form puts them.
        EXPECT_EQ(added->panel->height(), added->panel->sizeHint().height());
        const QList<ActionInstance> chain = list->activeActions();

        // The same entry through a preset: saved, then loaded back in its place.
        const QString preset = dir.filePath(QString::fromLatin1(action) + QStringLiteral(".qvb"));
        modal::queueAnswer([preset](const ModalQuestion& q) {
            static_cast<QFileDialog*>(q.dialog)->selectFile(preset);
            return QVariant(int(QDialog::Accepted));
        });
        QTest::mouseClick(child<QToolButton>(w, "tbScriptSave"), Qt::LeftButton);
        ASSERT_TRUE(QFileInfo::exists(preset));
        modal::queueValue(preset);
        // Loaded from the Input tab, as a user picking a preset there does.
        child<QTabWidget>(w, "tabWidget")->setCurrentIndex(0);
        QTest::mouseClick(child<QToolButton>(w, "tbScriptLoad"), Qt::LeftButton);
        QCoreApplication::processEvents();
        child<QTabWidget>(w, "tabWidget")->setCurrentIndex(1);
        QCoreApplication::processEvents();
        ASSERT_EQ(list->entries().size(), 1);
        auto* loaded = static_cast<ConvertActionPanelItem*>(list->entries().first());
        const QList<ActionInstance> reloaded = list->activeActions();
        ASSERT_EQ(reloaded.size(), 1);
        ASSERT_EQ(chain.size(), 1);
        EXPECT_EQ(reloaded[0].params.size(), chain[0].params.size());
        const QMap<QString, Placement> again = placements(loaded->panel);
        EXPECT_TRUE(fresh == again) << describe(fresh, again);
        list->grab().save(QDir::currentPath() + QStringLiteral("/actionpanel_%1.png")
                                                     .arg(QString::fromLatin1(action).remove(QLatin1Char(' '))));
        list->clearAll();
    }
}

}  // namespace

namespace {
// Every switch of the window says what it does: none is a bare box.
TEST_F(WindowLookTest, EverySwitchHasItsLabel) {
    QStringList bare;
    for (QAbstractButton* button : w->findChildren<QAbstractButton*>())
        if ((qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) && button->text().trimmed().isEmpty())
            bare << button->objectName();
    EXPECT_TRUE(bare.isEmpty()) << bare.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(child<QCheckBox>(w, "cbHotFolderProcess")->toolTip().isEmpty());
}
}  // namespace

namespace {
// The window's own tabs take the dark and grey sheets' colours: the bar's
// ground, the tabs behind and the tab in front.
TEST_F(WindowLookTest, TheMainTabsTakeTheDarkAndGreySheetsColours) {
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    auto* bar = w->findChild<QTabBar*>(QStringLiteral("MainTab"));
    ASSERT_NE(bar, nullptr) << "no tab bar is named MainTab";
    EXPECT_EQ(bar->parent(), tabs);
    const struct {
        int style;
        QRgb behind, front;
    } cases[] = {{-2, 0x1b1b1b, 0x353535}, {-4, 0x353535, 0x595959}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        applyStyle(c.style, nullptr);
        tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
        const QImage shot = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Inside each tab's frame, in its padding: no text there.
        const auto inside = [&](int index) {
            const QRect r = bar->tabRect(index);
            return shot.pixel(r.left() + 5, r.bottom() - 2) & 0xffffff;
        };
        EXPECT_EQ(inside(0), c.front);
        EXPECT_EQ(inside(1), c.behind);
        // Above a tab behind, in its margin: the bar's own ground.
        EXPECT_EQ(shot.pixel(bar->tabRect(1).center().x(), 1) & 0xffffff, 0x1b1b1bu);
        // A tab that cannot be chosen (Status before the first batch) writes its
        // name darker than a tab behind that can.
        const auto brightest = [&](int index) {
            int most = 0;
            const QRect r = bar->tabRect(index) & shot.rect();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, qGray(shot.pixel(x, y)));
            return most;
        };
        int disabled = -1, enabled = -1;
        for (int i = 1; i < bar->count(); ++i) (bar->isTabEnabled(i) ? enabled : disabled) = i;
        ASSERT_GE(disabled, 0) << "every tab can be chosen before the first batch";
        ASSERT_GE(enabled, 0);
        EXPECT_LT(brightest(disabled) + 40, brightest(enabled));
    }
    applyStyle(0, nullptr);
}
}  // namespace
