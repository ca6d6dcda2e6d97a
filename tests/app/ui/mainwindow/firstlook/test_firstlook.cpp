// The window as a user first meets it: a fresh account (empty home and
// configuration folders), the first-run wizard answered with a theme, the
// program's own start-up, a few pictures added through the Add button. The
// window is grabbed and every file name under a thumbnail must read against
// what it is drawn on (WCAG contrast of at least 4.5 between the darkest and
// the lightest pixel of the name's line), and so must the buttons' icons
// (3) and texts (4.5), every tab's labels and links (4.5) and the outlines of
// buttons, drop-downs and check boxes (3). The pictures stay, for looking at.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QToolButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStyleOptionSlider>
#include <QAbstractSpinBox>
#include <QSlider>
#include <QLineEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QRadioButton>
#include <QTabWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/core/settings/appsettings.h"
#include "app/core/settings/browsersettings.h"
#include "app/core/settings/firstrun.h"
#include "app/core/settings/knownformats.h"
#include "app/core/startup/startup.h"
#include "app/core/settings/viewsettings.h"
#include "app/xmp/xmpdocument.h"
#include "app/platform/folders.h"
#include "app/ui/filelist/filelistviewex.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbdelegate.h"
#include "app/ui/filelist/viewcolumns.h"
#include "app/ui/mainwindow/applicationparts.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/metadata/placeholdermenu.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/modal.h"

namespace {

// The widget application and the program's start-up hooks, installed as the
// program's main() installs them.
class FirstLookEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char* argv[] = {const_cast<char*>("test_app_firstlook"), nullptr};
        // The process starts on an empty home too: nothing of the real
        // account is read before the first case sets its own.
        root_ = std::make_unique<QTemporaryDir>();
        pointHomeAt(root_->path());
        new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Brimsel"));
        parts = applicationParts();
    }
    void TearDown() override { root_.reset(); }

    // Home, XDG folders and the program's own folder inside `home`; the
    // program's overrides of its configuration folders are dropped.
    static void pointHomeAt(const QString& home) {
        const struct {
            const char* variable;
            const char* sub;
        } folders[] = {{"HOME", ""},
                       {"XDG_CONFIG_HOME", "/.config"},
                       {"XDG_DATA_HOME", "/.local/share"},
                       {"XDG_CACHE_HOME", "/.cache"},
                       {"XDG_CONFIG_DIRS", "/etc-xdg"},
                       {"BRIMSEL_APP_DIR", "/program"}};
        for (const auto& f : folders) {
            const QString path = home + QLatin1String(f.sub);
            QDir().mkpath(path);
            qputenv(f.variable, QFile::encodeName(path));
        }
        qunsetenv("BRIMSEL_USER_CONFIG_DIR");
        qunsetenv("BRIMSEL_MACHINE_CONFIG_DIR");
        // No session bus: nothing reaches the user's keyring.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(home) + "/no-bus");
    }

    // The program's parts, as main hands them to start-up.
    static inline StartupHooks parts;

private:
    std::unique_ptr<QTemporaryDir> root_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FirstLookEnvironment);

// WCAG 2 relative luminance and contrast ratio.
double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

struct Extremes {
    QRgb darkest = 0, lightest = 0;
    double contrast() const { return (luminance(lightest) + 0.05) / (luminance(darkest) + 0.05); }
};

Extremes extremesIn(const QImage& image, const QRect& area) {
    Extremes e;
    double low = 2.0, high = -1.0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            const double l = luminance(c);
            if (l < low) low = l, e.darkest = c;
            if (l > high) high = l, e.lightest = c;
        }
    return e;
}

QString colourText(QRgb c) { return QStringLiteral("#%1").arg(c & 0xffffff, 6, 16, QLatin1Char('0')); }

// The strongest contrast between what a button shows with its glyphs and
// what it shows without them, pixel by pixel: the glyphs against what they
// are drawn on. `hideText` blanks the text too; the icon is always blanked in
// the second picture and, when only the text is measured, in both.
struct GlyphContrast {
    double contrast = 0.0;
    int pixels = 0;  // where the two pictures differ
    QRgb glyph = 0, ground = 0;
};

double contrastOf(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

GlyphContrast glyphContrast(QAbstractButton* button, bool measureText) {
    const QIcon icon = button->icon();
    const QString text = button->text();
    QPixmap blank(button->iconSize());
    blank.fill(Qt::transparent);
    const QIcon none(blank);
    if (measureText) button->setIcon(none);
    const QImage with = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (measureText)
        button->setText(QString(text.size(), QLatin1Char(' ')));
    else
        button->setIcon(none);
    const QImage without = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    button->setIcon(icon);
    button->setText(text);
    GlyphContrast g;
    if (with.size() != without.size()) return g;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
            if (a == b) continue;
            ++g.pixels;
            const double c = contrastOf(a, b);
            if (c > g.contrast) g.contrast = c, g.glyph = a, g.ground = b;
        }
    return g;
}

struct Theme {
    const char* name;
    int wizardRow;  // of the wizard's theme box: Default, Light, Dark, Black
};
// Named, so that the registered test names stay the same from build to build.
void PrintTo(const Theme& theme, std::ostream* os) { *os << theme.name; }

class FirstLookTest : public ::testing::TestWithParam<Theme> {
protected:
    void SetUp() override {
        modal::reset();
        modal::setStrict(true);
        ASSERT_TRUE(home.isValid());
        FirstLookEnvironment::pointHomeAt(home.path());
    }
    void TearDown() override {
        dialog.reset();
        AppSettings::destroyInstance();
        xmpTerminate();
        exitImageLibrary();
        const QStringList unanswered = modal::takeUnanswered();
        EXPECT_TRUE(unanswered.isEmpty()) << "unanswered: " << unanswered.join(", ").toStdString();
        modal::reset();
    }

    // The program's start-up road up to the shown window, answering the
    // first-run wizard with the theme's row.
    void startProgram(int themeRow) {
        const StartupHooks& hooks = FirstLookEnvironment::parts;
        setAppFolders(appFoldersFromEnvironment());
        ASSERT_FALSE(isSetupDone(QCoreApplication::arguments())) << "the account is not fresh";
        modal::queueAnswer([themeRow](const ModalQuestion& q) {
            q.dialog->findChild<QComboBox*>(QStringLiteral("cbTheme"))->setCurrentIndex(themeRow);
            // No update request leaves the test.
            q.dialog->findChild<QComboBox*>(QStringLiteral("cbUpdate"))->setCurrentIndex(0);
            return QVariant(int(QDialog::Accepted));
        });
        ASSERT_NE(hooks.runFirstRunWizard, nullptr);
        ASSERT_TRUE(hooks.runFirstRunWizard());
        AppSettings::instance();
        loadAllSettings(hooks);
        const ConvertWindowParts window = convertWindowParts();
        dialog = std::make_unique<ConvertDialog>(nullptr, Qt::Window);
        dialog->setConvertWidget(window.createMainWidget(dialog.get()));
        window.startMainWidget(dialog.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // As on a screen that takes all the tabs ask for (the offscreen one is
        // smaller): nothing is scrolled out of the picture.
        dialog->resize(dialog->sizeHint());
        QCoreApplication::processEvents();
    }

    // One small picture added through the Input tab's Add button.
    void addOnePicture(FileListWidget** list) {
        QDir pictures(home.filePath(QStringLiteral("Pictures")));
        ASSERT_TRUE(pictures.mkpath(QStringLiteral(".")));
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(0xff3d7fbf);
        const QString file = pictures.filePath(QStringLiteral("beach.png"));
        ASSERT_TRUE(image.save(file));
        *list = dialog->findChild<FileListWidget*>(QStringLiteral("wFilelist"));
        ASSERT_NE(*list, nullptr);
        modal::queueValue(QStringList{file});
        QTest::mouseClick((*list)->findChild<QPushButton*>(QStringLiteral("pbAddFiles")), Qt::LeftButton);
    }

    QTemporaryDir home;
    std::unique_ptr<ConvertDialog> dialog;
};

TEST_P(FirstLookTest, FileNamesOnTheInputTabAreReadable) {
    const Theme theme = GetParam();
    ASSERT_NO_FATAL_FAILURE(startProgram(theme.wizardRow));
    QSettings* store = AppSettings::instance()->store();
    EXPECT_EQ(store->value(QStringLiteral("Start/style")).toInt(), -theme.wizardRow);

    // A few pictures of the common formats, each with its own format colour.
    QDir pictures(home.filePath(QStringLiteral("Pictures")));
    ASSERT_TRUE(pictures.mkpath(QStringLiteral(".")));
    QStringList files;
    const struct {
        const char* name;
        QRgb colour;
    } made[] = {{"beach_2024.jpg", 0xff3d7fbf}, {"family.png", 0xffc0504d}, {"scan_0001.bmp", 0xfff2f2f2},
                {"forest.ppm", 0xff2e6b30}, {"night.png", 0xff101018}};
    for (const auto& m : made) {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(m.colour);
        files << pictures.filePath(QLatin1String(m.name));
        ASSERT_TRUE(image.save(files.last())) << m.name;
    }
    auto* list = dialog->findChild<FileListWidget*>(QStringLiteral("wFilelist"));
    ASSERT_NE(list, nullptr);
    modal::queueValue(files);
    QTest::mouseClick(list->findChild<QPushButton*>(QStringLiteral("pbAddFiles")), Qt::LeftButton);
    ItemModel* model = list->itemModel();
    ASSERT_EQ(model->rowCount(), files.size());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int row = 0; row < model->rowCount(); ++row)
                if (!model->itemAt(row)->isLoaded(true)) return false;
            return true;
        },
        30000));
    list->views()->thumbView()->selectionModel()->clear();
    QCoreApplication::processEvents();

    const QImage shot = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Each case keeps its screenshot in a folder of its own: a passing case
    // removes its folder, a failing one leaves it for the reader.
    QTemporaryDir keep(QDir::tempPath() + QStringLiteral("/brimsel-firstlook-XXXXXX"));
    keep.setAutoRemove(false);
    ASSERT_TRUE(keep.isValid());
    const QString saved = keep.filePath(QStringLiteral("input_tab_%1.png").arg(QLatin1String(theme.name)));
    ASSERT_TRUE(shot.save(saved));
    std::printf("Input tab (%s theme): %s (kept where the check fails or BRIMSEL_KEEP_SCREENSHOTS is set)\n",
                theme.name, qPrintable(saved));

    // Each name's line: the bottom of its cell, where the delegate draws it.
    ThumbFileList* view = list->views()->thumbView();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QRect cell = view->visualRect(index);
        ASSERT_TRUE(view->viewport()->rect().contains(cell)) << "row " << row << " is out of sight";
        const QRect line = view->thumbDelegate()->editorRect(cell).intersected(cell);
        ASSERT_GT(line.height(), 6);
        const QRect onShot(view->viewport()->mapTo(dialog.get(), line.topLeft()), line.size());
        const Extremes e = extremesIn(shot, onShot);
        EXPECT_GE(e.contrast(), 4.5) << model->itemAt(row)->fileName().toStdString() << ": text "
                                      << colourText(e.darkest).toStdString() << " on "
                                      << colourText(e.lightest).toStdString() << " (or the reverse), see "
                                      << saved.toStdString();
    }
    // A passing look leaves nothing behind unless the screenshots are asked for.
    if (!HasFailure() && !qEnvironmentVariableIsSet("BRIMSEL_KEEP_SCREENSHOTS")) {
        QFile::remove(saved);
        QDir().rmdir(keep.path());
    }
}

// Every enabled button the user can see on the Input and Actions tabs: its
// icon stands out from the button by a contrast of at least 3 (WCAG's figure
// for graphics), its text by at least 4.5.
TEST_P(FirstLookTest, ButtonIconsAndTextsAreReadable) {
    const Theme theme = GetParam();
    ASSERT_NO_FATAL_FAILURE(startProgram(theme.wizardRow));
    FileListWidget* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(addOnePicture(&list));
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    // An entry in the action list, with its header's buttons.
    tabs->setCurrentIndex(1);
    modal::queueAnswer([](const ModalQuestion& q) -> QVariant {
        for (QAction* category : q.menu ? q.menu->actions() : QList<QAction*>())
            if (category->menu() && !category->menu()->actions().isEmpty())
                return QVariant::fromValue(category->menu()->actions().first());
        return QVariant();
    });
    QTest::mouseClick(dialog->findChild<QToolButton*>(QStringLiteral("tbAdd")), Qt::LeftButton);
    ASSERT_NE(dialog->findChild<QWidget*>(QStringLiteral("upButton")), nullptr) << "no entry was added";
    // And Text, whose box has the placeholder button with its arrow.
    modal::queueAnswer([](const ModalQuestion& q) -> QVariant {
        for (QAction* category : q.menu ? q.menu->actions() : QList<QAction*>())
            for (QAction* entry : category->menu() ? category->menu()->actions() : QList<QAction*>())
                if (ProcessBase* p = menuActionPrototype(entry))
                    if (qstrcmp(p->name(), "Text") == 0) return QVariant::fromValue(entry);
        return QVariant();
    });
    QTest::mouseClick(dialog->findChild<QToolButton*>(QStringLiteral("tbAdd")), Qt::LeftButton);
    ASSERT_NE(dialog->findChild<QToolButton*>(QStringLiteral("tbString")), nullptr) << "no Text entry was added";

    QTemporaryDir keep(QDir::tempPath() + QStringLiteral("/brimsel-firstlook-XXXXXX"));
    keep.setAutoRemove(false);
    ASSERT_TRUE(keep.isValid());
    int icons = 0, texts = 0;
    bool measuredStringArrow = false;
    for (int tab : {0, 1}) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QString saved = keep.filePath(QStringLiteral("tab%1_%2.png").arg(tab).arg(QLatin1String(theme.name)));
        ASSERT_TRUE(dialog->grab().save(saved));
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialog.get()) || !button->isEnabled() || button->width() < 4) continue;
            if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) continue;
            const std::string name =
                (button->objectName().isEmpty() ? button->text() : button->objectName()).toStdString();
            if (!button->icon().isNull()) {
                const GlyphContrast g = glyphContrast(button, false);
                if (g.pixels > 0) {
                    ++icons;
                    measuredStringArrow = measuredStringArrow || button->objectName() == QLatin1String("tbString");
                    EXPECT_GE(g.contrast, 3.0) << "icon of " << name << ": " << colourText(g.glyph).toStdString()
                                               << " on " << colourText(g.ground).toStdString() << ", see "
                                               << saved.toStdString();
                }
            }
            if (!button->text().trimmed().isEmpty()) {
                const GlyphContrast g = glyphContrast(button, true);
                if (g.pixels > 0) {
                    ++texts;
                    EXPECT_GE(g.contrast, 4.5) << "text of " << name << ": " << colourText(g.glyph).toStdString()
                                               << " on " << colourText(g.ground).toStdString() << ", see "
                                               << saved.toStdString();
                }
            }
        }
    }
    // The Input tab's add, filter and view buttons and the Actions tab's add
    // and preview buttons at least.
    EXPECT_GE(icons, 6);
    EXPECT_TRUE(measuredStringArrow) << "the Text box's arrow was not measured";
    EXPECT_GE(texts, 4);
    if (!HasFailure() && !qEnvironmentVariableIsSet("BRIMSEL_KEEP_SCREENSHOTS")) keep.setAutoRemove(true);
}

// The strongest contrast between a pixel of `area` and the pixel `ground`:
// an outline that stands out anywhere along its edge is seen.
double strongestAgainst(const QImage& image, const QRect& area, QRgb ground, QRgb* found) {
    double best = 0.0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const double c = contrastOf(image.pixel(x, y), ground);
            if (c > best) best = c, *found = image.pixel(x, y);
        }
    return best;
}

// The strongest contrast of the outer two pixels of a control, where its
// outline runs, against its ground.
double edgeContrast(const QImage& shot, const QRect& area, QRgb ground, QRgb* edge = nullptr) {
    double best = 0.0;
    for (const QRect& side : {QRect(area.left(), area.top(), area.width(), 2),
                              QRect(area.left(), area.bottom() - 1, area.width(), 2),
                              QRect(area.left(), area.top(), 2, area.height()),
                              QRect(area.right() - 1, area.top(), 2, area.height())}) {
        QRgb found = 0;
        const double c = strongestAgainst(shot, side, ground, &found);
        if (c > best) {
            best = c;
            if (edge) *edge = found;
        }
    }
    return best;
}

// What a control is drawn on: the window's pixel just left of it (layouts
// keep a gap there), else just above it.
QRgb groundOf(const QImage& shot, const QRect& onShot) {
    const QPoint left(onShot.left() - 2, onShot.center().y()), above(onShot.center().x(), onShot.top() - 2);
    return shot.pixel(shot.rect().contains(left) ? left : above);
}

// Each link of a text browser with the extremes of its first letter's cell:
// the letter and what it is drawn on.
QList<QPair<QString, Extremes>> linksIn(QTextBrowser* browser) {
    QList<QPair<QString, Extremes>> links;
    const QImage text = browser->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor()) continue;
            QTextCursor cursor(browser->document());
            cursor.setPosition(fragment.position());
            const QRect start = browser->cursorRect(cursor);
            cursor.setPosition(fragment.position() + 1);
            const QRect next = browser->cursorRect(cursor);
            if (next.top() != start.top() || next.left() <= start.left()) continue;
            links << qMakePair(fragment.text(),
                               extremesIn(text, QRect(start.topLeft(), next.bottomLeft()).adjusted(0, 0, 1, 0)));
        }
    return links;
}

// Every tab in each theme: labels and the About links read at 4.5, the
// outlines of buttons and drop-downs and the check boxes' squares stand out
// at 3 from what they are drawn on; the Settings tab shows the theme chosen.
TEST_P(FirstLookTest, EveryTabsTextsLinksAndOutlinesAreReadable) {
    const Theme theme = GetParam();
    ASSERT_NO_FATAL_FAILURE(startProgram(theme.wizardRow));
    auto* box = dialog->findChild<QComboBox*>(QStringLiteral("cbTheme"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 4) << "the wizard's themes are all offered";
    EXPECT_EQ(box->currentText(), QLatin1String(theme.name));

    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    QTemporaryDir keep(QDir::tempPath() + QStringLiteral("/brimsel-firstlook-XXXXXX"));
    keep.setAutoRemove(false);
    ASSERT_TRUE(keep.isValid());
    int labels = 0, outlines = 0, boxes = 0, links = 0, frames = 0, grooves = 0, placeholders = 0;
    // The cores slider is measured where a user meets it: switched on.
    auto* cores = dialog->findChild<QCheckBox*>(QStringLiteral("cbCore"));
    ASSERT_NE(cores, nullptr);
    cores->setChecked(true);
    for (int tab = 0; tab < tabs->count(); ++tab) {
        if (!tabs->isTabEnabled(tab)) continue;
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QImage shot = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString saved = keep.filePath(QStringLiteral("tab%1_%2.png").arg(tab).arg(QLatin1String(theme.name)));
        ASSERT_TRUE(shot.save(saved));
        QWidget* page = tabs->widget(tab);
        const auto onShot = [&](QWidget* widget, const QRect& r) {
            return QRect(widget->mapTo(dialog.get(), r.topLeft()), r.size());
        };
        const auto shown = [&](QWidget* widget) {
            return widget->isVisibleTo(dialog.get()) && widget->isEnabled() && widget->width() > 4 &&
                   widget->height() > 4 && dialog->rect().contains(onShot(widget, widget->rect()));
        };
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!shown(label) || label->text().trimmed().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
                continue;
            ++labels;
            const Extremes e = extremesIn(shot, onShot(label, label->contentsRect()));
            EXPECT_GE(e.contrast(), 4.5) << "label " << label->objectName().toStdString() << " \""
                                         << label->text().toStdString() << "\": " << colourText(e.darkest).toStdString()
                                         << " / " << colourText(e.lightest).toStdString() << ", see "
                                         << saved.toStdString();
        }
        QList<QWidget*> framed;
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (!b->isFlat()) framed << b;
        for (QComboBox* c : page->findChildren<QComboBox*>()) framed << c;
        for (QWidget* control : framed) {
            if (!shown(control)) continue;
            ++outlines;
            const QRect area = onShot(control, control->rect());
            const QRgb ground = groundOf(shot, area);
            QRgb edge = 0;
            EXPECT_GE(edgeContrast(shot, area, ground, &edge), 3.0)
                << "outline of " << control->objectName().toStdString() << ": " << colourText(edge).toStdString()
                << " on " << colourText(ground).toStdString() << ", see " << saved.toStdString();
        }
        framed.clear();
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            // Line edits of their own (a combo's or spin box's edit is theirs to frame).
            if (!shown(edit) || !edit->hasFrame() || qobject_cast<QComboBox*>(edit->parentWidget()) ||
                qobject_cast<QAbstractSpinBox*>(edit->parentWidget()))
                continue;
            framed << edit;
            if (edit->text().isEmpty() && !edit->placeholderText().isEmpty()) {
                ++placeholders;
                const Extremes e = extremesIn(shot, onShot(edit, edit->rect().adjusted(3, 3, -3, -3)));
                EXPECT_GE(e.contrast(), 4.5) << "placeholder of " << edit->objectName().toStdString() << ": "
                                             << colourText(e.darkest).toStdString() << " / "
                                             << colourText(e.lightest).toStdString() << ", see " << saved.toStdString();
            }
        }
        for (QAbstractSpinBox* spin : page->findChildren<QAbstractSpinBox*>()) framed << spin;
        for (QWidget* control : framed) {
            if (!shown(control) || (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QAbstractSpinBox*>(control)))
                continue;
            ++outlines;
            const QRect area = onShot(control, control->rect());
            EXPECT_GE(edgeContrast(shot, area, groundOf(shot, area)), 3.0)
                << "outline of " << control->objectName().toStdString() << ", see " << saved.toStdString();
        }
        for (QGroupBox* group : page->findChildren<QGroupBox*>()) {
            if (!shown(group)) continue;
            ++frames;
            // The frame runs along the box's left edge below its title (its
            // top edge when the box is flat); the ground is just inside.
            const QRect area = onShot(group, group->rect());
            const int titled = group->fontMetrics().height() + 4;
            const QRect edge = group->isFlat() ? QRect(area.left() + 4, area.top() + titled - 6, area.width() - 8, 8)
                                               : QRect(area.left(), area.top() + titled + 4, 2,
                                                       area.height() - titled - 8);
            const QRgb ground = shot.pixel(area.left() + 4, area.top() + titled + (area.height() - titled) / 2);
            QRgb found = 0;
            EXPECT_GE(strongestAgainst(shot, edge, ground, &found), 3.0)
                << "frame of group " << group->objectName().toStdString() << " \"" << group->title().toStdString()
                << "\": " << colourText(found).toStdString() << " on " << colourText(ground).toStdString() << ", see "
                << saved.toStdString();
        }
        for (QSlider* slider : page->findChildren<QSlider*>()) {
            if (!shown(slider) || slider->orientation() != Qt::Horizontal) continue;
            ++grooves;
            // The groove on the far side of the handle.
            QStyleOptionSlider option;
            option.initFrom(slider);
            option.orientation = slider->orientation();
            option.minimum = slider->minimum();
            option.maximum = slider->maximum();
            option.sliderPosition = option.sliderValue = slider->value();
            const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
            const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
            const QRect part = handle.center().x() < groove.center().x()
                                   ? QRect(QPoint(handle.right() + 2, groove.top()), groove.bottomRight())
                                   : QRect(groove.topLeft(), QPoint(handle.left() - 2, groove.bottom()));
            const QRect area = onShot(slider, slider->rect());
            QRgb found = 0;
            const QRgb ground = groundOf(shot, area);
            EXPECT_GE(strongestAgainst(shot, onShot(slider, part), ground, &found), 3.0)
                << "groove of " << slider->objectName().toStdString() << ": " << colourText(found).toStdString()
                << " on " << colourText(ground).toStdString() << ", see " << saved.toStdString();
        }
        for (QCheckBox* check : page->findChildren<QCheckBox*>()) {
            if (!shown(check)) continue;
            ++boxes;
            QStyleOptionButton option;
            option.initFrom(check);
            const QRect square = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
            const QRect area = onShot(check, square);
            QRgb found = 0;
            const QRgb ground = groundOf(shot, onShot(check, check->rect()));
            EXPECT_GE(strongestAgainst(shot, area, ground, &found), 3.0)
                << "check box " << check->objectName().toStdString() << ": " << colourText(found).toStdString()
                << " on " << colourText(ground).toStdString() << ", see " << saved.toStdString();
        }
        for (QTextBrowser* browser : page->findChildren<QTextBrowser*>()) {
            if (!shown(browser)) continue;
            for (const auto& link : linksIn(browser)) {
                ++links;
                EXPECT_GE(link.second.contrast(), 4.5)
                    << "link \"" << link.first.toStdString() << "\": " << colourText(link.second.darkest).toStdString()
                    << " / " << colourText(link.second.lightest).toStdString() << ", see " << saved.toStdString();
            }
        }
    }
    EXPECT_GE(labels, 8);
    EXPECT_GE(outlines, 10);
    EXPECT_GE(boxes, 5);
    EXPECT_GE(links, 2);
    // The Output tab's groups and its cores slider, the Input tab's quick filter.
    EXPECT_GE(frames, 4);
    EXPECT_GE(grooves, 1);
    EXPECT_GE(placeholders, 1);
    if (!HasFailure() && !qEnvironmentVariableIsSet("BRIMSEL_KEEP_SCREENSHOTS")) keep.setAutoRemove(true);
}

// A theme picked on the Settings tab repaints the tiles of the input list at
// once in the new theme's colours, and the About text its links.
TEST_P(FirstLookTest, AThemeChangeRepaintsTilesAndLinksAtOnce) {
    const Theme theme = GetParam();
    ASSERT_NO_FATAL_FAILURE(startProgram(theme.wizardRow));
    FileListWidget* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(addOnePicture(&list));
    ThumbFileList* view = list->views()->thumbView();
    view->selectionModel()->clear();
    const auto lineLuminance = [&] {
        QCoreApplication::processEvents();
        const QRect cell = view->visualRect(list->itemModel()->index(0, 0));
        // The tile's own ground: its top rows, above the picture (the name's
        // line takes the format's colour).
        const QRect line(cell.left() + 2, cell.top() + 1, cell.width() - 4, 2);
        const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        double sum = 0;
        int n = 0;
        for (int y = line.top(); y <= line.bottom(); ++y)
            for (int x = line.left(); x <= line.right(); ++x, ++n) sum += luminance(shot.pixel(x, y));
        return n ? sum / n : -1.0;
    };
    const bool darkBefore = theme.wizardRow >= 2;
    const double before = lineLuminance();
    auto* box = dialog->findChild<QComboBox*>(QStringLiteral("cbTheme"));
    box->setCurrentIndex(darkBefore ? 1 : 2);  // Light from a dark theme, Dark from a light one
    const double after = lineLuminance();
    if (darkBefore)
        EXPECT_GT(after, before + 0.3) << "the tile keeps its dark colours";
    else
        EXPECT_LT(after, before - 0.3) << "the tile keeps its light colours";
    EXPECT_EQ(AppSettings::instance()->store()->value(QStringLiteral("Start/style")).toInt(), darkBefore ? -1 : -2);
    // The About text's links take the new theme's colour too.
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    auto* about = dialog->findChild<QTextBrowser*>(QStringLiteral("tbInfo"));
    ASSERT_NE(about, nullptr);
    for (QWidget* page = about; page; page = page->parentWidget())
        if (tabs->indexOf(page) >= 0) tabs->setCurrentWidget(page);
    QCoreApplication::processEvents();
    const auto links = linksIn(about);
    EXPECT_FALSE(links.isEmpty());
    for (const auto& link : links)
        EXPECT_GE(link.second.contrast(), 4.5) << "link \"" << link.first.toStdString() << "\" after the change";
}

// Drop-downs open as lists of at most 20 rows (the format list is longer
// than the screen) wide enough for every entry's whole text.
TEST_P(FirstLookTest, DropDownsShowWholeTextsAndAtMostTwentyRows) {
    ASSERT_NO_FATAL_FAILURE(startProgram(GetParam().wizardRow));
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(2);
    QCoreApplication::processEvents();
    int longLists = 0;
    for (const char* name : {"cbCase", "cbFormat", "cbOverwrite", "cbTheme"}) {
        SCOPED_TRACE(name);
        auto* combo = dialog->findChild<QComboBox*>(QLatin1String(name));
        ASSERT_NE(combo, nullptr);
        combo->showPopup();
        QCoreApplication::processEvents();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(view->isVisible());
        const int rowHeight = view->sizeHintForRow(0);
        ASSERT_GT(rowHeight, 0);
        EXPECT_LE(view->viewport()->height(), 20 * rowHeight) << "more than 20 rows shown";
        if (combo->count() > 20) {
            ++longLists;
            EXPECT_GE(view->viewport()->height(), 10 * rowHeight);
        }
        for (int row = 0; row < combo->count(); ++row) {
            const QModelIndex index = combo->model()->index(row, combo->modelColumn());
            EXPECT_LE(view->sizeHintForIndex(index).width(), view->viewport()->width())
                << "\"" << combo->itemText(row).toStdString() << "\" is cut";
        }
        combo->hidePopup();
        QCoreApplication::processEvents();
    }
    EXPECT_GE(longLists, 1) << "the format list";
}

INSTANTIATE_TEST_SUITE_P(Themes, FirstLookTest,
                         ::testing::Values(Theme{"Default", 0}, Theme{"Light", 1}, Theme{"Dark", 2},
                                           Theme{"Black", 3}),
                         [](const ::testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

}  // namespace
