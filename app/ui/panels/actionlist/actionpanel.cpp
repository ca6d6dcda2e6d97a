/*
 * Builds a scrolling list of action entries, each with a header row and a parameter panel, plus
 * the menus from which actions are picked. Header buttons only emit requests carrying their entry;
 * the list owning the entries deletes or moves them. Display order is kept both in the content
 * layout and in the items list, so the two must change together. Edits, check box changes and
 * drops all end in settingsChanged, after which activeActions or writeActions can read the new
 * chain straight from the widgets.
 */
#include "app/ui/panels/actionlist/actionpanel.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QChildEvent>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPalette>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/engine/convertthread.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/window/smallwidgets.h"
#include "app/ui/window/themedicon.h"
#include "app/ui/window/themedmenu.h"

// A const array at namespace scope is private to its translation unit by default; the extern
// declaration in the included header is what makes this one linkable from elsewhere.
const char kActionDragMimeType[] = "application/qv-convertitem";

namespace {
// The lookup happens at the moment of the call, so text built from it, such as an entry's title,
// keeps the language that was active then.
QString translatedName(const ProcessBase* prototype) {
    return QCoreApplication::translate("Convert", prototype->name());
}

MyToolButton* headerButton(QWidget* parent, const char* icon) {
    auto* button = new MyToolButton(parent);
    button->setIcon(themedIcon(QIcon(QString::fromLatin1(icon))));
    return button;
}

// The parameters without the list's own state keys, which belong to the
// entry rather than to the action.
ActionParams withoutListKeys(const ActionParams& params) {
    ActionParams out;
    for (int i = 0; i < params.size(); ++i) {
        const QByteArray& key = params.keyAt(i);
        if (isActionListStateKey(key)) continue;
        out.valueRef(key.constData()) = params.valueAt(i);
    }
    return out;
}
}  // namespace

// The stretch goes in first and stays last in the column, taking up the height the entries leave
// free. setWidget hands the content to the scroll area, which deletes it.
ActionPanel::ActionPanel(QWidget* parent) : QScrollArea(parent) {
    content = new QWidget;
    content->setObjectName(QStringLiteral("actionPanelContent"));
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addStretch();
    setWidget(content);
    setWidgetResizable(true);
}

// With two entries the layout counts three items, so the new one is inserted at index 2, just
// before the stretch. This makes an entry's layout index equal to its position in the list, which
// moveEntry and moveByDrop depend on.
void ActionPanel::addItem(QWidget* widget) { contentLayout->insertWidget(contentLayout->count() - 1, widget); }

// Accepts a null content widget for entries that can build theirs only after this constructor has
// run; these call setContent later. The three request buttons and the arrow go through slots of
// the entry, so the signals can pass the entry itself.
ActionPanelItem::ActionPanelItem(const QString& title, QWidget* contentWidget, QWidget* parent)
    : QWidget(parent), contentW(contentWidget) {
    setAutoFillBackground(true);
    // An entry is as tall as its header and panel need, never taller: the
    // list's closing stretch takes the free space. A panel form with a
    // vertical spacer would otherwise grow into it, by an amount that depends
    // on how the list was filled, spreading its rows (the unit box of Resize
    // left above the Width row, blank space under Unsharp Mask).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    header = new ActionPanelHeader(this);
    QPalette palette = header->palette();
    palette.setColor(QPalette::All, QPalette::Window, QColor(204, 217, 230));
    header->setPalette(palette);
    header->setBackgroundRole(QPalette::Window);
    header->setAutoFillBackground(true);
    header->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    arrowButton = headerButton(header, "ICONS:arrow_bottom.png");
    arrowButton->setObjectName(QStringLiteral("arrowButton"));
    connect(arrowButton, SIGNAL(clicked()), this, SLOT(onArrow()));
    row->addWidget(arrowButton);
    auto* label = new QLabel(title, header);
    QFont bold = label->font();
    bold.setWeight(75);
    label->setFont(bold);
    row->addWidget(label);
    row->addStretch();
    deleteButton = headerButton(header, "ICONS:ToolRemoveItem.png");
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    connect(deleteButton, SIGNAL(clicked()), this, SLOT(onDelete()));
    row->addWidget(deleteButton);
    upButton = headerButton(header, "ICONS:ToolMoveUp.png");
    upButton->setObjectName(QStringLiteral("upButton"));
    connect(upButton, SIGNAL(clicked()), this, SLOT(onUp()));
    row->addWidget(upButton);
    downButton = headerButton(header, "ICONS:ToolMoveDown.png");
    downButton->setObjectName(QStringLiteral("downButton"));
    connect(downButton, SIGNAL(clicked()), this, SLOT(onDown()));
    row->addWidget(downButton);
    checkBox = new QCheckBox(tr("Enabled"), header);
    checkBox->setObjectName(QStringLiteral("enabledCheckBox"));
    // Right-to-left direction puts the caption to the left of the box.
    checkBox->setLayoutDirection(Qt::RightToLeft);
    // Checked before the connection below is made, so creating an entry does not announce a
    // change.
    checkBox->setChecked(true);
    connect(checkBox, &QCheckBox::toggled, this, &ActionPanelItem::checkBoxChanged);
    row->addWidget(checkBox);
    row->addSpacing(8);

    column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    if (contentW) column->addWidget(contentW);
}

// Applies the current expansion state to the late content, so an entry collapsed beforehand does
// not open when its content arrives.
void ActionPanelItem::setContent(QWidget* widget) {
    contentW = widget;
    column->addWidget(widget);
    widget->setVisible(expanded);
}

bool ActionPanelItem::isChecked() const { return checkBox->isChecked(); }

void ActionPanelItem::setChecked(bool on) { checkBox->setChecked(on); }

// Emits no signal: folding changes the view, not the chain. The state is remembered even without
// content, for setContent and childEvent to use.
void ActionPanelItem::setExpanded(bool on) {
    expanded = on;
    arrowButton->setIcon(
        themedIcon(QIcon(QString::fromLatin1(on ? "ICONS:arrow_bottom.png" : "ICONS:arrow_right.png"))));
    if (contentW) contentW->setVisible(on);
}

void ActionPanelItem::onArrow() { setExpanded(!expanded); }
void ActionPanelItem::onDelete() { emit deleteRequested(this); }
void ActionPanelItem::onUp() { emit upRequested(this); }
void ActionPanelItem::onDown() { emit downRequested(this); }

// Keeps a collapsed entry closed when a widget is parented to it later. The isWidgetType test must
// precede the static_cast, since plain objects such as layouts are reported as children too.
void ActionPanelItem::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->added() && !expanded && event->child()->isWidgetType())
        static_cast<QWidget*>(event->child())->hide();
}

// The base gets no content because the panel comes from the prototype's createDialog, called in
// the body. A null result is recorded in hasPanel before the placeholder takes its place, as panel
// itself is set in both cases.
ConvertActionPanelItem::ConvertActionPanelItem(ProcessBase* proto, QWidget* parent)
    : ActionPanelItem(translatedName(proto), nullptr, parent), prototype(proto) {
    // An action whose panel is not built yet shows "No settings" and keeps
    // its parameters itself.
    QWidget* made = proto->createDialog();
    hasPanel = made != nullptr;
    panel = made ? made : createNoSettingsWidget();
    // The panel's tool icons (the Text box's placeholder arrow) read in every theme.
    themeButtonIcons(panel);
    // Parenting ties the panel's lifetime to the entry, so deleting the entry deletes the panel as
    // well.
    panel->setParent(this);
    setContent(panel);
}

// With a real panel the widgets are the only store, so each call reads their present values;
// nothing is cached that could fall behind an edit.
ActionParams ConvertActionPanelItem::params() const {
    return hasPanel ? prototype->getParams(panel) : keptParams;
}

// The kept copy drops the list's state keys because check and collapse state live in the entry,
// and writeActions passes them separately.
void ConvertActionPanelItem::setParams(const ActionParams& params) {
    if (hasPanel)
        prototype->setParams(panel, params);
    else
        keptParams = withoutListKeys(params);
}

ConvertActionPanel::ConvertActionPanel(QWidget* parent) : ActionPanel(parent) { setAcceptDrops(true); }

namespace {
// The value widgets a wheel would change while it passes over them; the
// scroll bars of lists and pop-ups inside a panel scroll what they belong to.
bool turnsWithTheWheel(const QObject* widget) {
    // QScrollBar derives from QAbstractSlider, so it has to be ruled out before the slider test
    // below would match it.
    if (qobject_cast<const QScrollBar*>(widget)) return false;
    return qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget);
}
}  // namespace

// Returning false lets a focused widget process the wheel itself. Otherwise the event is passed to
// the list's scroll bar and true stops it from reaching the widget, whose value stays as it was.
bool ConvertActionPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !turnsWithTheWheel(watched)) return ActionPanel::eventFilter(watched, event);
    if (static_cast<QWidget*>(watched)->hasFocus()) return false;
    QCoreApplication::sendEvent(verticalScrollBar(), event);
    return true;
}

// Shared by addAction and addActions. The entry returned is not yet in items or the layout, and
// the panel's settingsChanged is left unconnected because the two callers forward it under
// different conditions.
ConvertActionPanelItem* ConvertActionPanel::newEntry(ProcessBase* prototype) {
    auto* item = new ConvertActionPanelItem(prototype);
    // Runs before the search below, so widgets it adds to the panel get the wheel handling too.
    prototype->customizeDialog(item->panel);
    for (QWidget* w : item->panel->findChildren<QWidget*>()) {
        if (!turnsWithTheWheel(w)) continue;
        // A click or a tab gives the focus; passing over with the wheel does not.
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(this);
    }
    connect(item, SIGNAL(checkBoxChanged(bool)), this, SIGNAL(settingsChanged()));
    connect(item, &ActionPanelItem::deleteRequested, this, &ConvertActionPanel::onDeleteItem);
    connect(item, &ActionPanelItem::upRequested, this, &ConvertActionPanel::onUpItem);
    connect(item, &ActionPanelItem::downRequested, this, &ConvertActionPanel::onDownItem);
    return item;
}

// Layouts show and place new widgets through posted events. Delivering these first gives the entry
// its final geometry; without that, ensureWidgetVisible would scroll to an outdated position.
void ConvertActionPanel::settle(ActionPanelItem* visible) {
    QCoreApplication::sendPostedEvents();
    if (visible) ensureWidgetVisible(visible, 50, 50);
}

void ConvertActionPanel::addActions(const QList<ActionInstance>& actions) {
    for (const ActionInstance& instance : actions) {
        // Instances without a prototype are skipped, so fewer entries may appear than were passed
        // in.
        if (!instance.prototype) continue;
        ConvertActionPanelItem* item = newEntry(instance.prototype);
        // A restored entry forwards every panel edit, checked or not.
        if (auto* p = qobject_cast<DlgConvertPanel*>(item->panel))
            connect(p, &DlgConvertPanel::settingsChanged, this, &ConvertActionPanel::settingsChanged);
        {
            // Restoring is one change, announced once after the last entry.
            const QSignalBlocker quietItem(item);
            const QSignalBlocker quietPanel(item->panel);
            item->setParams(instance.params);
            item->setChecked(scriptActionChecked(instance.params));
        }
        // A stored false means collapsed; an entry without the key stays expanded, as it was
        // created.
        const QVariant* collapse = instance.params.find(kActionCollapseKey);
        if (collapse && !scriptTextToBool(*collapse)) item->setExpanded(false);
        items.append(item);
        addItem(item);
    }
    // An empty call scrolls nowhere but still emits both signals below.
    settle(items.isEmpty() ? nullptr : items.last());
    emit itemCountChanged(items.size());
    emit settingsChanged();
}

// Unlike addActions, this forwards panel edits only while the entry is checked. The check box
// itself is connected in newEntry, so enabling the entry later announces its edited values.
void ConvertActionPanel::addAction(ProcessBase* prototype) {
    if (!prototype) return;
    ConvertActionPanelItem* item = newEntry(prototype);
    // An edit in a disabled action leaves the chain as it is.
    if (auto* p = qobject_cast<DlgConvertPanel*>(item->panel))
        connect(p, &DlgConvertPanel::settingsChanged, this, [this, item] {
            if (item->isChecked()) emit settingsChanged();
        });
    items.append(item);
    emit itemCountChanged(items.size());
    addItem(item);
    // Every new panel starts from the values its own reader reports.
    {
        const QSignalBlocker quietPanel(item->panel);
        // Writes the values just read back into the panel, with its signals blocked so that this
        // round trip does not count as an edit. Without a real panel the kept parameters are empty
        // and remain so.
        item->setParams(item->params());
    }
    settle(item);
    emit settingsChanged();
}

// Listeners are notified twice: replacing three entries by two gives a count of 0, then 2, each
// followed by settingsChanged. In between they see an empty chain.
void ConvertActionPanel::setActions(const QList<ActionInstance>& actions) {
    clearAll();
    addActions(actions);
}

QList<ActionInstance> ConvertActionPanel::activeActions() const {
    QList<ActionInstance> out;
    for (ActionPanelItem* entry : items) {
        // The cast holds because items is filled only by addActions and addAction, which append
        // ConvertActionPanelItem objects.
        auto* item = static_cast<ConvertActionPanelItem*>(entry);
        if (!item->isChecked()) continue;
        ActionInstance instance;
        instance.prototype = item->prototype;
        instance.params = item->params();
        out.append(instance);
    }
    return out;
}

// Includes unchecked entries, which activeActions leaves out, so that a saved list can be restored
// in full.
QList<ScriptActionEntry> ConvertActionPanel::writeActions() const {
    QList<ScriptActionEntry> out;
    for (ActionPanelItem* entry : items) {
        auto* item = static_cast<ConvertActionPanelItem*>(entry);
        out.append(scriptActionFor(item->prototype, item->params(), item->isChecked(), !item->isExpanded()));
    }
    return out;
}

int ConvertActionPanel::checkedCount() const {
    int n = 0;
    for (ActionPanelItem* item : items) n += item->isChecked() ? 1 : 0;
    return n;
}

// The list is emptied before the widgets are destroyed, so nothing triggered by their destruction
// can find a dying entry in items. Deletion is immediate here; a slot reacting to an entry's own
// button must use onDeleteItem instead.
void ConvertActionPanel::clearAll() {
    setUpdatesEnabled(false);
    const QList<ActionPanelItem*> old = items;
    items.clear();
    qDeleteAll(old);
    setUpdatesEnabled(true);
    emit itemCountChanged(0);
    emit settingsChanged();
}

// The request comes from a click inside the entry, which must outlive its own signal, hence hide
// now and deleteLater. A repeated request finds the entry no longer listed and emits nothing.
void ConvertActionPanel::onDeleteItem(ActionPanelItem* item) {
    if (!item) return;
    const bool listed = items.removeOne(item);
    item->hide();
    item->deleteLater();
    if (!listed) return;
    emit itemCountChanged(items.size());
    emit settingsChanged();
}

// Both indices must be valid entry positions, and to is the final position, counted after removal.
// Moving 0 to 2 in A, B, C leaves B, C and the stretch, then inserts A at 2, giving B, C, A;
// items.move yields the same order.
void ConvertActionPanel::moveEntry(int from, int to) {
    QLayoutItem* layoutItem = contentLayout->takeAt(from);
    QWidget* widget = layoutItem->widget();
    // Frees only the layout's wrapper; the widget lives on and is inserted again.
    delete layoutItem;
    contentLayout->insertWidget(to, widget);
    items.move(from, to);
}

void ConvertActionPanel::onUpItem(ActionPanelItem* item) {
    const int i = items.indexOf(item);
    // Covers both the top entry (0) and one that is not listed (-1).
    if (i <= 0) return;
    moveEntry(i, i - 1);
    emit settingsChanged();
}

void ConvertActionPanel::onDownItem(ActionPanelItem* item) {
    const int i = items.indexOf(item);
    if (i < 0 || i >= items.size() - 1) return;
    moveEntry(i, i + 1);
    emit settingsChanged();
}

// childAt returns the innermost widget, so a press on the title or a button yields that child and
// the header cast fails. This keeps the controls from starting a drag.
ConvertActionPanelItem* ConvertActionPanel::dragItemAt(const QPoint& globalPos) const {
    auto* header = qobject_cast<ActionPanelHeader*>(content->childAt(content->mapFromGlobal(globalPos)));
    return header ? qobject_cast<ConvertActionPanelItem*>(header->parentWidget()) : nullptr;
}

QMimeData* ConvertActionPanel::dragMimeData(ActionPanelItem* item) const {
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    // The fixed width and byte order make index 2 the bytes 0, 0, 0, 2, which is the four-byte
    // form dropEvent insists on.
    stream << qint32(items.indexOf(item));
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kActionDragMimeType), payload);
    if (auto* convertItem = qobject_cast<ConvertActionPanelItem*>(item))
        mime->setText(translatedName(convertItem->prototype));
    return mime;
}

void ConvertActionPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    ConvertActionPanelItem* item = dragItemAt(event->globalPos());
    if (!item) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(dragMimeData(item));
    drag->setPixmap(item->headerFrame()->grab());
    // The header sits at the entry's top left corner without margins, so entry coordinates also
    // fit the grabbed header image.
    drag->setHotSpot(item->mapFromGlobal(event->globalPos()));
    // Blocks until the drag ends; a drop on this list is handled by dropEvent while this call is
    // still running.
    drag->exec(Qt::MoveAction);
}

namespace {
// Only a drag that started in this list names one of its entries.
bool isOwnDrag(const QDropEvent* event, const QObject* list) {
    // The source is the panel that created the QDrag. Another action list shares the mime type but
    // fails this comparison, and a drag from another application has no source object.
    return event->source() == list && event->mimeData()->hasFormat(QString::fromLatin1(kActionDragMimeType));
}
}  // namespace

void ConvertActionPanel::dragEnterEvent(QDragEnterEvent* event) {
    if (isOwnDrag(event, this)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ConvertActionPanel::dragMoveEvent(QDragMoveEvent*) {}

// Picks the last entry whose top lies above y. With entries at 0-29, 30-59 and 60-89, y = 45
// passes entry 0 and stops at entry 1, whose bottom reaches y. A y below them all selects the last
// entry; y = 0 selects none.
bool ConvertActionPanel::moveByDrop(int from, int y) {
    if (from < 0 || from >= items.size()) return false;
    int bottom = -1;
    int target = -1;
    for (int i = 0; i < contentLayout->count() && bottom < y; ++i) {
        QWidget* widget = contentLayout->itemAt(i)->widget();
        // The closing stretch has no widget and can never be a target.
        if (!widget) continue;
        if (widget->geometry().top() < y) {
            bottom = widget->geometry().bottom();
            target = i;
        }
    }
    if (target < 0 || target >= items.size() || target == from) return false;
    moveEntry(from, target);
    emit settingsChanged();
    return true;
}

// The drop is accepted only if an entry really moved; releasing an entry over itself changes
// nothing and emits nothing.
void ConvertActionPanel::dropEvent(QDropEvent* event) {
    if (!isOwnDrag(event, this)) return;
    const QByteArray payload = event->mimeData()->data(QString::fromLatin1(kActionDragMimeType));
    if (payload.size() != 4) return;
    QDataStream stream(payload);
    stream.setByteOrder(QDataStream::BigEndian);
    qint32 from = -1;
    stream >> from;
    // Drops arrive in viewport coordinates; the entries lie in the content,
    // which scrolls.
    const QPoint pos = content->mapFrom(viewport(), event->pos());
    if (moveByDrop(from, pos.y())) event->acceptProposedAction();
}

// The actions hold plain pointers to the prototypes, so the catalogue must outlive the menu.
ThemedMenu* createActionSubmenu(QWidget* parent, const QList<ProcessBase*>& catalogue, int category,
                                const QString& title) {
    metaTypeIdProcessBase();
    auto* menu = new ThemedMenu(title, parent);
    for (ProcessBase* prototype : catalogue) {
        if (prototype->category != category) continue;
        const QString text = translatedName(prototype);
        const char* icon = prototype->iconName();
        QAction* action =
            icon ? menu->addAction(QIcon(QStringLiteral(":/tarvel/Resources/") + QString::fromUtf8(icon)), text)
                 : menu->addAction(text);
        action->setData(QVariant::fromValue(prototype));
    }
    return menu;
}

// The returned menu has no parent and belongs to the caller. addMenu does not take ownership, so
// deleting this menu leaves the submenus alive until parent goes.
ThemedMenu* createAddActionMenu(QWidget* parent, const QList<ProcessBase*>& catalogue) {
    auto* menu = new ThemedMenu;
    menu->setObjectName(QStringLiteral("actionMenu"));
    for (int category = 0; category < CategoryCount; ++category)
        menu->addMenu(createActionSubmenu(parent, catalogue, category,
                                          QCoreApplication::translate("Convert", actionCategoryTitle(category))));
    return menu;
}

// Comparing the type id first tells prototype actions from those with no data or data of another
// type.
ProcessBase* menuActionPrototype(const QAction* action) {
    if (!action) return nullptr;
    const QVariant data = action->data();
    return data.userType() == metaTypeIdProcessBase() ? data.value<ProcessBase*>() : nullptr;
}
