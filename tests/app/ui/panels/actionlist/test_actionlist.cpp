// The action list of the Actions tab, driven offscreen: adding from the menu,
// ordering by buttons and drops, enabling and collapsing, and what the batch
// and the presets receive from it.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QComboBox>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QSpinBox>
#include <QStyle>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/actions/catalogue.h"
#include "app/engine/scriptfile.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "tests/app/ui/panels/panel_environment.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/smallwidgets.h"
#include "app/ui/window/themedmenu.h"

namespace {
// The catalogue of action prototypes, shared by the tests here and filled in by the environment
// below before the first one runs. A test builds a ConvertActionPanel, adds entries from
// prototypes or from prepared parameters, and works it through its buttons, drops and embedded
// panels. It then checks the entry order, the signals, activeActions() for the batch and
// writeActions() for presets. Prototypes belong to the environment, so entries only point at them.
QList<ProcessBase*>* g_catalogue = nullptr;

// Registered while statics are initialised, before the tests are started; googletest takes over
// the object and deletes it. It is given the address of g_catalogue because the list does not
// exist yet at this point.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new paneltest::PanelEnvironment(&g_catalogue));

// An unknown name marks the test as failed but does not stop it: the caller goes on with a null
// pointer, so the message here is the one to look at first.
ProcessBase* proto(const char* name) {
    for (ProcessBase* p : *g_catalogue)
        if (std::strcmp(p->name(), name) == 0) return p;
    ADD_FAILURE() << "no prototype " << name;
    return nullptr;
}

// A prototype no panel is registered for: its entry shows "No settings" and
// keeps the parameters it was given. It joins the catalogue on first use (the
// environment deletes the catalogue's prototypes).
class PanelLessAction : public ProcessBase {
public:
    const char* name() const override { return "Panel less"; }
    ApplyResult apply(const QString&, BitmapRecord*, const ActionParams&, ApplyContext*) const override { return true; }
};

const char* panelLessAction() {
    static const char* const kName = "Panel less";
    // The catalogue outlives a single test, so the prototype is looked for first; a second one of
    // the same name would otherwise appear in the menu. As the catalogue can grow this way, tests
    // compare with its current size and not with a fixed number.
    for (ProcessBase* p : *g_catalogue)
        if (std::strcmp(p->name(), kName) == 0) return kName;
    g_catalogue->append(new PanelLessAction);
    return kName;
}

ActionInstance instance(const char* name, std::initializer_list<std::pair<const char*, QVariant>> values) {
    ActionInstance a;
    a.prototype = proto(name);
    // valueRef creates a missing key, and keys keep the order in which they are given here. The
    // tests on written parameters depend on that order.
    for (const auto& kv : values) a.params.valueRef(kv.first) = kv.second;
    return a;
}

// The list's signals in the order they came, as "count:N" and "settings".
struct SignalLog {
    QStringList events;
    // Records from its creation on, so tests create it after filling the list if the signals of
    // filling do not matter. The connections hold this, so a log must not be copied or moved while
    // its list can still send signals.
    explicit SignalLog(ConvertActionPanel* list) {
        QObject::connect(list, &ConvertActionPanel::itemCountChanged,
                         [this](int n) { events << QStringLiteral("count:%1").arg(n); });
        QObject::connect(list, &ConvertActionPanel::settingsChanged, [this] { events << QStringLiteral("settings"); });
    }
};

QStringList order(const ConvertActionPanel& list) {
    QStringList names;
    for (ActionPanelItem* item : list.entries())
        names << QString::fromLatin1(static_cast<ConvertActionPanelItem*>(item)->prototype->name());
    return names;
}

// Entry i of the list is entry i of the layout, and the stretch stays last.
void expectLayoutMatches(const ConvertActionPanel& list) {
    auto* layout = list.findChild<QWidget*>(QStringLiteral("actionPanelContent"))->layout();
    // The extra item is the stretch. A failed ASSERT leaves only this helper; the calling test
    // continues.
    ASSERT_EQ(layout->count(), list.entries().size() + 1);
    for (int i = 0; i < list.entries().size(); ++i) EXPECT_EQ(layout->itemAt(i)->widget(), list.entries()[i]);
    EXPECT_NE(layout->itemAt(layout->count() - 1)->spacerItem(), nullptr);
}

QToolButton* button(ActionPanelItem* item, const char* name) {
    return item->findChild<QToolButton*>(QString::fromLatin1(name));
}

// The events are processed so that the layout has placed the entries. Clicks and drops use their
// geometry, which means nothing before that.
void showList(ConvertActionPanel& list) {
    list.resize(500, 900);
    list.show();
    QCoreApplication::processEvents();
}
}  // namespace

TEST(ActionMenu, ListsEveryPrototypeUnderItsCategoryInCatalogueOrder) {
    QWidget owner;
    // The submenus are children of owner, not of the menu, so owner has to live as long as the
    // menu is used.
    std::unique_ptr<ThemedMenu> menu(createAddActionMenu(&owner, *g_catalogue));
    EXPECT_EQ(menu->objectName(), QStringLiteral("actionMenu"));
    const QList<QAction*> tops = menu->actions();
    // The position of a title is the category number that prototypes carry in category, so the
    // order here is fixed by those numbers.
    const char* titles[] = {"Add",      "Adjust", "Blur",     "Channel", "Enhance",   "Frame",
                            "Metadata", "Noise",  "Pixelate", "Stylize", "Transform", "Video"};
    ASSERT_EQ(tops.size(), 12);
    int listed = 0;
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(tops[c]->text(), QString::fromLatin1(titles[c]));
        ASSERT_NE(tops[c]->menu(), nullptr);
        EXPECT_EQ(tops[c]->menu()->parent(), &owner);
        QList<ProcessBase*> seen;
        for (QAction* a : tops[c]->menu()->actions()) {
            ProcessBase* p = menuActionPrototype(a);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->category, c);
            EXPECT_EQ(a->text(), QString::fromLatin1(p->name()));
            EXPECT_EQ(a->icon().isNull(), p->iconName() == nullptr) << p->name();
            seen << p;
        }
        // Equal lists mean equal order too, so the menu may not sort differently from
        // actionsInCategory.
        EXPECT_EQ(seen, actionsInCategory(*g_catalogue, c));
        listed += seen.size();
    }
    // Each submenu matched its category; the equal total shows in addition that no prototype has a
    // category outside the twelve.
    EXPECT_EQ(listed, g_catalogue->size());

    // Adjust lists its names case-blind: "Align histogram" before "Automatic contrast".
    const QList<QAction*> adjust = tops[1]->menu()->actions();
    for (int i = 1; i < adjust.size(); ++i)
        EXPECT_LE(adjust[i - 1]->text().toLower(), adjust[i]->text().toLower());

    // An empty catalogue still gives twelve (empty) submenus.
    std::unique_ptr<ThemedMenu> empty(createAddActionMenu(&owner, {}));
    ASSERT_EQ(empty->actions().size(), 12);
    for (QAction* a : empty->actions()) EXPECT_TRUE(a->menu()->actions().isEmpty());

    // An action that did not come from this menu has no prototype and gives null, as does a null
    // action. The list in turn ignores a null prototype, so the result can be handed on unchecked.
    QAction plain(QStringLiteral("x"));
    EXPECT_EQ(menuActionPrototype(&plain), nullptr);
    EXPECT_EQ(menuActionPrototype(nullptr), nullptr);
}

TEST(ActionMenu, CompareByNameIgnoresCase) {
    EXPECT_TRUE(compareActionsByName(proto("Align histogram"), proto("Automatic contrast")));
    EXPECT_FALSE(compareActionsByName(proto("Sepia"), proto("Adjust")));
    // The comparison is strict: an action is not before itself. std::sort needs that from the
    // function it is given.
    EXPECT_FALSE(compareActionsByName(proto("Sepia"), proto("Sepia")));
}

TEST(ActionList, MenuChoicesAppendEntriesWithPanelDefaults) {
    QWidget owner;
    ConvertActionPanel list;
    SignalLog log(&list);
    std::unique_ptr<ThemedMenu> menu(createAddActionMenu(&owner, *g_catalogue));
    // The window's menu slot: the chosen entry's prototype goes to the list.
    QObject::connect(menu.get(), &QMenu::triggered, &list,
                     [&list](QAction* a) { list.addAction(menuActionPrototype(a)); });
    // The signal is sent by hand in place of a click. A QMenu also reports choices made in its
    // submenus, so one connection to the top menu covers them all.
    for (QAction* top : menu->actions())
        for (QAction* a : top->menu()->actions())
            if (a->text() == QStringLiteral("Solarize")) emit menu->triggered(a);
    EXPECT_EQ(order(list).join(',').toStdString(), "Solarize");
    // The count is reported before the changed settings, and one added entry sends each signal
    // once.
    EXPECT_EQ(log.events.join(' ').toStdString(), "count:1 settings");

    list.addAction(proto("Sepia"));
    const char* bare = panelLessAction();
    list.addAction(proto(bare));
    // The null prototype adds nothing, which is why three entries are expected after four calls.
    list.addAction(nullptr);
    EXPECT_EQ(order(list).join(',').toStdString(), std::string("Solarize,Sepia,") + bare);
    expectLayoutMatches(list);
    EXPECT_EQ(list.checkedCount(), 3);
    const QList<ActionInstance> active = list.activeActions();
    ASSERT_EQ(active.size(), 3);
    // Sepia was added without parameters, so its one key comes from the panel's defaults. The
    // action without a panel has nothing to supply and stays empty.
    EXPECT_EQ(active[1].params.size(), 1);
    EXPECT_EQ(active[1].params.keyAt(0), QByteArray("value"));
    EXPECT_TRUE(active[2].params.isEmpty());
}

// A colour button in a listed panel shows its very colour: the list's theming
// of tool icons leaves the swatches alone.
TEST(ActionList, ColourButtonsShowTheirOwnColours) {
    ConvertActionPanel list;
    for (const char* action : {"Border", "Text", "Automatic crop"}) list.addAction(proto(action));
    int seen = 0;
    for (MyColorButton* swatch : list.findChildren<MyColorButton*>()) {
        SCOPED_TRACE(swatch->objectName().toStdString());
        const QColor colour = swatch->currentColor();
        if (colour.alpha() < 255) continue;  // a checker pattern shows through
        // The icon is rendered at the size the style uses for small icons, and its middle pixel is
        // compared, away from any frame at the edge.
        const int s = swatch->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, swatch);
        const QImage icon = swatch->icon().pixmap(s, s).toImage();
        EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2).name().toStdString(), colour.name().toStdString());
        ++seen;
    }
    // Without a lower limit the test would also pass if no swatch was found or every one was
    // skipped as translucent.
    EXPECT_GE(seen, 8);
}

TEST(ActionList, AddingScrollsTheNewEntryIntoView) {
    ConvertActionPanel list;
    // Too low for six entries, so the last one can only be seen if the list scrolled.
    list.resize(500, 200);
    list.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 6; ++i) list.addAction(proto("Sepia"));
    QWidget* last = list.entries().last();
    // The entry's position is relative to the scrolled content and has to be mapped to the
    // viewport before it can be compared with the visible area.
    const QRect seen(list.widget()->mapTo(list.viewport(), last->pos()), last->size());
    EXPECT_GT(list.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(list.viewport()->rect().intersects(seen));
}

// A wheel passing over a panel's slider or box scrolls the list; only a
// widget the user clicked or tabbed into takes it as a change.
TEST(ActionList, TheWheelScrollsTheListUnlessTheWidgetHasTheFocus) {
    ConvertActionPanel list;
    list.resize(500, 220);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    for (int i = 0; i < 4; ++i) list.addAction(proto("Rotate"));
    // Adding entries has scrolled to the newest one; back at the top there is room to scroll down
    // again.
    list.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    QWidget* panel = static_cast<ConvertActionPanelItem*>(list.entries().first())->panel;
    const auto turn = [](QWidget* target) {
        // The event is sent straight to the widget, with one notch downwards (-120). If the widget
        // does not accept it, Qt passes it on to the parents until the scroll area takes it.
        const QPoint centre = target->rect().center();
        QWheelEvent wheel(centre, target->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    };
    for (const char* name : {"hsAngle", "sbAngle", "cbOrient"}) {
        SCOPED_TRACE(name);
        QWidget* w = panel->findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(w, nullptr);
        // A combo box keeps its choice in currentIndex, while the slider and the spin box have
        // value.
        const QVariant before = w->property(qobject_cast<QComboBox*>(w) ? "currentIndex" : "value");
        const int scrolled = list.verticalScrollBar()->value();
        turn(w);
        EXPECT_EQ(w->property(qobject_cast<QComboBox*>(w) ? "currentIndex" : "value"), before);
        EXPECT_GT(list.verticalScrollBar()->value(), scrolled);
        // Starts each widget from the top, since a list already at its end could not scroll
        // further and would fail the next check.
        list.verticalScrollBar()->setValue(0);
    }
    auto* angle = panel->findChild<QSlider*>(QStringLiteral("hsAngle"));
    const int before = angle->value();
    // hasFocus() is true only inside the active window, so the list is made active before the
    // slider gets the focus.
    QApplication::setActiveWindow(&list);
    angle->setFocus();
    ASSERT_TRUE(angle->hasFocus());
    turn(angle);
    EXPECT_NE(angle->value(), before);
    // The focused slider used up the turn, so nothing was left for the list to scroll by.
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
}

TEST(ActionList, ButtonsMoveDeleteAndCollapseEntries) {
    ConvertActionPanel list;
    showList(list);
    list.addActions({instance("Sepia", {{"value", 1}}), instance("Solarize", {{"value", 2}}),
                     instance("Gammasat", {{"value", 1.5}})});
    SignalLog log(&list);
    // A copy of the starting order: e[0] stays Sepia and e[2] stays Gammasat however the list is
    // rearranged below.
    QList<ActionPanelItem*> e = list.entries();

    QTest::mouseClick(button(e[0], "upButton"), Qt::LeftButton);    // first up: nothing
    QTest::mouseClick(button(e[2], "downButton"), Qt::LeftButton);  // last down: nothing
    EXPECT_EQ(log.events.join(' ').toStdString(), "");

    // Sepia goes down one place, giving Solarize, Sepia, Gammasat; then Gammasat goes up one,
    // giving Solarize, Gammasat, Sepia. Each move sends one settings signal and no count, as the
    // number of entries is the same.
    QTest::mouseClick(button(e[0], "downButton"), Qt::LeftButton);
    EXPECT_EQ(order(list).join(',').toStdString(), "Solarize,Sepia,Gammasat");
    QTest::mouseClick(button(e[2], "upButton"), Qt::LeftButton);
    EXPECT_EQ(order(list).join(',').toStdString(), "Solarize,Gammasat,Sepia");
    expectLayoutMatches(list);
    EXPECT_EQ(log.events.join(' ').toStdString(), "settings settings");

    // The arrow collapses and expands; only the content hides.
    log.events.clear();
    QTest::mouseClick(button(e[1], "arrowButton"), Qt::LeftButton);
    EXPECT_FALSE(e[1]->isExpanded());
    // isHidden() tells whether the panel itself was hidden, whatever the state of the windows
    // around it.
    EXPECT_TRUE(static_cast<ConvertActionPanelItem*>(e[1])->panel->isHidden());
    auto* late = new QLabel(QStringLiteral("late"), e[1]);  // a child added while collapsed stays hidden
    EXPECT_TRUE(late->isHidden());
    QTest::mouseClick(button(e[1], "arrowButton"), Qt::LeftButton);
    EXPECT_TRUE(e[1]->isExpanded());
    EXPECT_FALSE(static_cast<ConvertActionPanelItem*>(e[1])->panel->isHidden());
    // Collapsing is only a matter of display and must not be reported as a change of the chain.
    EXPECT_EQ(log.events.join(' ').toStdString(), "");

    // The first entry is Solarize by now. The QPointer turns null when the entry is destroyed, so
    // it can be watched without touching freed memory.
    QPointer<ActionPanelItem> gone = list.entries()[0];
    QTest::mouseClick(button(gone, "deleteButton"), Qt::LeftButton);
    EXPECT_EQ(order(list).join(',').toStdString(), "Gammasat,Sepia");
    EXPECT_EQ(log.events.join(' ').toStdString(), "count:2 settings");
    // The entry leaves the list at once but is destroyed later, since its own button is still
    // handling the click. Outside an event loop the deferred deletion has to be asked for by its
    // event type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    expectLayoutMatches(list);

    log.events.clear();
    list.clearAll();
    // Clearing an empty list still sends both signals, so a listener hears of every clear.
    list.clearAll();
    EXPECT_TRUE(list.entries().isEmpty());
    EXPECT_EQ(log.events.join(' ').toStdString(), "count:0 settings count:0 settings");
}

TEST(ActionList, DropMovesTheDraggedEntryToTheOneUnderThePoint) {
    ConvertActionPanel list;
    showList(list);
    list.addActions({instance("Sepia", {{"value", 1}}), instance("Solarize", {{"value", 2}}),
                     instance("Gammasat", {{"value", 1.5}})});
    QList<ActionPanelItem*> e = list.entries();
    SignalLog log(&list);

    // The payload names the entry by its index, big-endian.
    std::unique_ptr<QMimeData> mime(list.dragMimeData(e[2]));
    EXPECT_EQ(mime->data(QString::fromLatin1(kActionDragMimeType)), QByteArray("\0\0\0\2", 4));
    EXPECT_EQ(mime->text(), QStringLiteral("Gammasat"));

    // The arguments are the index of the dragged entry and a y position in the content widget.
    // False means that nothing moved, be it because source and target are the same or because the
    // index is out of range, and then no signal is sent.
    EXPECT_FALSE(list.moveByDrop(1, e[1]->geometry().center().y()));  // onto itself
    EXPECT_FALSE(list.moveByDrop(0, e[0]->geometry().top()));         // above the first
    EXPECT_FALSE(list.moveByDrop(3, e[0]->geometry().center().y()));  // no such entry
    EXPECT_FALSE(list.moveByDrop(-1, e[0]->geometry().center().y()));
    EXPECT_EQ(log.events.join(' ').toStdString(), "");

    // The entry takes the index of its target and the others close up: Sepia goes from 0 to 2, so
    // Solarize and Gammasat each move up by one.
    EXPECT_TRUE(list.moveByDrop(0, e[2]->geometry().center().y()));
    EXPECT_EQ(order(list).join(',').toStdString(), "Solarize,Gammasat,Sepia");
    expectLayoutMatches(list);
    EXPECT_EQ(log.events.join(' ').toStdString(), "settings");

    // Below the last entry the last one is the target.
    QCoreApplication::processEvents();
    EXPECT_TRUE(list.moveByDrop(0, list.entries()[2]->geometry().bottom() + 40));
    EXPECT_EQ(order(list).join(',').toStdString(), "Gammasat,Sepia,Solarize");

    // A drop that did not start in this list, or carries a bad payload, changes nothing.
    log.events.clear();
    // Drag and drop events reach the viewport, so the point is converted from content coordinates,
    // which differ from it once the list is scrolled.
    const QPoint at = list.widget()->mapTo(list.viewport(), list.entries()[2]->geometry().center());
    // The first payload is well formed and names entry 1, so it can only be refused because the
    // drag did not start in this list. The other two are too short to hold an index.
    for (const QByteArray& payload : {QByteArray("\0\0\0\1", 4), QByteArray("\0\1", 2), QByteArray()}) {
        QMimeData foreign;
        foreign.setData(QString::fromLatin1(kActionDragMimeType), payload);
        QDragEnterEvent enter(at, Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted());
        // Sent even though the enter event was refused, so the drop handler has to make its own
        // check.
        QDropEvent drop(at, Qt::MoveAction, &foreign, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &drop);
    }
    EXPECT_EQ(order(list).join(',').toStdString(), "Gammasat,Sepia,Solarize");
    EXPECT_EQ(log.events.join(' ').toStdString(), "");
}

TEST(ActionList, DragStartsOnlyFromTheHeaderItself) {
    ConvertActionPanel list;
    showList(list);
    list.addActions({instance("Sepia", {{"value", 1}})});
    ActionPanelItem* item = list.entries()[0];
    ActionPanelHeader* header = item->headerFrame();
    QLabel* title = header->findChild<QLabel*>();
    QCheckBox* box = header->findChild<QCheckBox*>();
    // A point on the header to the right of the title, where neither the label nor the check box
    // lies.
    const QPoint empty(title->geometry().right() + 20, header->height() / 2);
    EXPECT_EQ(list.dragItemAt(header->mapToGlobal(empty)), item);
    EXPECT_EQ(list.dragItemAt(title->mapToGlobal(title->rect().center())), nullptr);
    EXPECT_EQ(list.dragItemAt(box->mapToGlobal(box->rect().center())), nullptr);
    // Near the lower edge of the entry, below the header: the settings area must not start a drag.
    EXPECT_EQ(list.dragItemAt(item->mapToGlobal(QPoint(5, item->height() - 2))), nullptr);
}

TEST(ActionList, StateKeysDecideCheckAndCollapseAndComeBackOnWrite) {
    const char* bare = panelLessAction();
    ConvertActionPanel list;
    SignalLog log(&list);
    list.addActions({instance("Sepia", {{"value", 10}}),
                     instance("Solarize", {{"value", 20}, {"active", false}}),
                     instance(bare, {{"width", 7}, {"active", false}, {"_collapse", false}}),
                     instance("Gammasat", {{"value", 1.5}, {"_collapse", true}})});
    EXPECT_EQ(log.events.join(' ').toStdString(), "count:4 settings");
    const QList<ActionPanelItem*> e = list.entries();
    // An entry is on unless "active" is false. "_collapse" works against its name: false means
    // collapsed, while true or a missing key means expanded, so Gammasat with true is open and
    // only the third entry is closed.
    const bool checked[] = {true, false, false, true};
    const bool expanded[] = {true, true, false, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i]->isChecked(), checked[i]) << i;
        EXPECT_EQ(e[i]->isExpanded(), expanded[i]) << i;
    }
    EXPECT_EQ(list.checkedCount(), 2);

    const QList<ActionInstance> active = list.activeActions();
    ASSERT_EQ(active.size(), 2);
    EXPECT_EQ(active[0].prototype, proto("Sepia"));
    EXPECT_EQ(active[0].params.value("value").toInt(), 10);
    EXPECT_EQ(active[1].prototype, proto("Gammasat"));

    const QList<ScriptActionEntry> written = list.writeActions();
    ASSERT_EQ(written.size(), 4);
    // Element names cannot hold spaces, so the preset stores "Panel_less".
    EXPECT_EQ(written[2].elementName, QString::fromLatin1(bare).replace(' ', '_'));
    const ActionParams& frame = written[2].params;
    // This entry is off and collapsed, so both state keys are written, after the action's own
    // parameters.
    ASSERT_EQ(frame.size(), 3);
    EXPECT_EQ(frame.keyAt(0), QByteArray("width"));
    EXPECT_EQ(frame.keyAt(1), QByteArray("active"));
    EXPECT_EQ(frame.keyAt(2), QByteArray("_collapse"));
    EXPECT_EQ(written[0].params.size(), 1);  // on and expanded: no state keys
    // Gammasat came in with "_collapse" set to true, which is the default state, so the key is not
    // written back.
    EXPECT_EQ(written[3].params.size(), 1);

    // Ticking an entry is a chain change.
    log.events.clear();
    e[1]->setChecked(true);
    EXPECT_EQ(log.events.join(' ').toStdString(), "settings");
    EXPECT_EQ(list.activeActions().size(), 3);
}

TEST(ActionList, PanelEditsOfDisabledEntriesCountOnlyForRestoredOnes) {
    ConvertActionPanel list;
    list.addAction(proto("Sepia"));
    list.addActions({instance("Sepia", {{"value", 5}, {"active", false}})});
    // Entry 0 was added as from the menu and then switched off, so editing its panel has no effect
    // on the chain and stays silent. Entry 1 arrived already switched off through addActions, and
    // its edits are reported all the same.
    list.entries()[0]->setChecked(false);
    SignalLog log(&list);
    list.entries()[0]->findChild<QSpinBox*>(QStringLiteral("sbValue"))->setValue(42);
    EXPECT_EQ(log.events.join(' ').toStdString(), "");
    list.entries()[1]->findChild<QSpinBox*>(QStringLiteral("sbValue"))->setValue(43);
    EXPECT_EQ(log.events.join(' ').toStdString(), "settings");
    list.entries()[0]->setChecked(true);
    // Ticking the box has itself sent a settings signal, which must not be mistaken for that of
    // the edit below.
    log.events.clear();
    list.entries()[0]->findChild<QSpinBox*>(QStringLiteral("sbValue"))->setValue(44);
    EXPECT_EQ(log.events.join(' ').toStdString(), "settings");
}

TEST(ActionList, PresetRoundTripKeepsOrderStateAndParameters) {
    const char* bare = panelLessAction();
    ConvertActionPanel list;
    list.addActions({instance("Solarize", {{"value", 20}}), instance("Sepia", {{"value", 10}, {"active", false}}),
                     instance(bare, {{"width", 7}, {"_collapse", false}}),
                     instance("Swap color", {{"method", 3}})});
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(writeScript(&buffer, QStringLiteral("chain"), list.writeActions(), {}, {}, {}));
    // Closed after writing so that the reader can open the same buffer again from its start.
    buffer.close();

    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    const QList<ActionInstance> read =
        readScriptFromDevice(&buffer, &name, *g_catalogue, &formats, &output, &options);
    ASSERT_EQ(read.size(), 4);

    ConvertActionPanel again;
    SignalLog log(&again);
    again.setActions(read);
    // setActions clears the list and then adds, and each step reports separately. A listener
    // therefore sees an empty list for a moment.
    EXPECT_EQ(log.events.join(' ').toStdString(), "count:0 settings count:4 settings");
    EXPECT_EQ(order(again), order(list));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(again.entries()[i]->isChecked(), list.entries()[i]->isChecked()) << i;
        EXPECT_EQ(again.entries()[i]->isExpanded(), list.entries()[i]->isExpanded()) << i;
    }
    const QList<ScriptActionEntry> a = list.writeActions(), b = again.writeActions();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i].elementName, b[i].elementName);
        ASSERT_EQ(a[i].params.size(), b[i].params.size()) << i;
        for (int k = 0; k < a[i].params.size(); ++k) {
            EXPECT_EQ(a[i].params.keyAt(k), b[i].params.keyAt(k));
            // Compared in the form a script stores, so a value that comes back from the file in
            // another type still counts as equal.
            EXPECT_EQ(scriptValueText(a[i].params.valueAt(k)), scriptValueText(b[i].params.valueAt(k)));
        }
    }

    // What the batch gets equals what the script gives for the enabled actions.
    const QList<ActionInstance> active = again.activeActions();
    ASSERT_EQ(active.size(), 3);
    // The positions in the script that are switched on; Sepia at 1 is off and so missing from the
    // active ones.
    const int enabled[] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
        const ActionInstance& fromScript = read[enabled[i]];
        EXPECT_EQ(active[i].prototype, fromScript.prototype);
        // Only the keys handed to the batch are looked up, so the script may hold more, such as
        // the collapsed state of the third entry.
        for (int k = 0; k < active[i].params.size(); ++k) {
            const QVariant* v = fromScript.params.find(active[i].params.keyAt(k).constData());
            ASSERT_NE(v, nullptr) << active[i].params.keyAt(k).constData();
            EXPECT_EQ(scriptValueText(active[i].params.valueAt(k)), scriptValueText(*v));
        }
    }
}

// A preset the window saves with every action in its list, some entries off
// and some collapsed, passes the checks the headless batch makes: every key
// a panel hands on and every state key of the list is one its action takes.
TEST(ActionList, PresetOfEveryActionPassesTheScriptChecks) {
    ConvertActionPanel list;
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    // Goes by the static table and not by g_catalogue, so the panel-less action that other tests
    // may have added is left out and the count below holds.
    for (int i = 0; i < kActionCatalogueSize; ++i)
        for (ProcessBase* p : *g_catalogue)
            if (std::strcmp(p->name(), entries[i].name) == 0) list.addAction(p);
    // Panels whose keys depend on what is filled in: the three curves of the
    // RGB form, the IPTC fields by dataset number.
    list.addActions(
        {instance("Curves", {{"count", 3},
                             {"curve_0", QStringLiteral("0,0,1,1,")},
                             {"curve_1", QStringLiteral("0,0,1,0.5,")},
                             {"curve_2", QStringLiteral("0,0.5,1,1,")}}),
         instance("IPTC-IIM/XMP",
                  {{"id_120", QStringLiteral("Caption")}, {"id_100", QStringLiteral("DEU")}, {"mode", 1}})});
    const QList<ActionPanelItem*> items = list.entries();
    ASSERT_EQ(items.size(), kActionCatalogueSize + 2);
    for (int i = 0; i < items.size(); ++i) {
        // The two patterns overlap so that all four combinations occur: entry 0 is on and
        // collapsed, 1 off and expanded, 2 on and expanded, 3 off and collapsed.
        items[i]->setChecked(i % 2 == 0);
        items[i]->setExpanded(i % 3 != 0);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + QStringLiteral("/every.qvb");
    {
        // The file object ends with this block, which closes the file and writes out what is
        // buffered before it is loaded again.
        QFile f(file);
        ASSERT_TRUE(writeScript(&f, QStringLiteral("every"), list.writeActions(), {}, {}, {}));
    }
    QString name;
    QList<FormatSettings> formats;
    ActionParams output, options;
    QStringList problems;
    const QList<ActionInstance> read =
        loadScriptFile(file, &name, *g_catalogue, &formats, &output, &options, &problems);
    // Entries that are switched off are read as well, so the full number is expected and the check
    // covers their keys too.
    ASSERT_EQ(read.size(), kActionCatalogueSize + 2);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    // The filled-in keys were written, so the check saw them.
    EXPECT_NE(read[kActionCatalogueSize].params.find("curve_2"), nullptr);
    // The two prepared entries follow the table's, so Curves is at kActionCatalogueSize and the
    // IPTC one right behind it.
    EXPECT_NE(read[kActionCatalogueSize + 1].params.find("id_120"), nullptr);
}

TEST(ThemedWidgets, DarkMenuBackgroundAndMenuButtonWithoutArrow) {
    ThemedMenu menu;
    menu.addAction(QStringLiteral("Entry"));
    // The menu is never shown, so it has to be given its size by hand before it can be grabbed.
    menu.resize(menu.sizeHint());
    // The style index is global, so it is put back right after the grab to keep the dark style out
    // of the other checks.
    const int saved = currentStyleIndex;
    currentStyleIndex = -2;
    const QImage dark = menu.grab().toImage();
    currentStyleIndex = saved;
    EXPECT_EQ(QColor(dark.pixel(1, 1)), QColor(42, 42, 42));
    // The same menu gives a different picture after the index is restored, so the style is read at
    // painting time and not fixed when the menu is built.
    EXPECT_NE(QColor(menu.grab().toImage().pixel(1, 1)), QColor(42, 42, 42));

    QMenu popup;
    MyToolButtonMenu withMenu;
    withMenu.setMenu(&popup);
    QToolButton plain;
    // Both buttons get the same text and size, so the missing arrow is the only thing that could
    // tell them apart; a drawn menu arrow would make the pictures differ.
    for (QToolButton* b : {static_cast<QToolButton*>(&withMenu), &plain}) {
        b->setText(QStringLiteral("Mask"));
        b->resize(60, 24);
    }
    EXPECT_EQ(withMenu.grab().toImage(), plain.grab().toImage());
}
