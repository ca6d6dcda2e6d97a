#pragma once
// The action list of the Actions tab: a scrolling column of collapsible
// entries, one per action instance, each showing the action's parameter panel.
// The list is the one source of the chain that batches, previews and presets
// take.
#include <QFrame>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "app/actions/actionparams.h"
#include "app/engine/scriptvalue.h"

class MyToolButton;
class ProcessBase;
class QAction;
class QCheckBox;
class QMimeData;
class QVBoxLayout;
class ThemedMenu;

// The mime type of a dragged entry: its index in the list as a data-stream
// 32-bit integer, big-endian.
extern const char kActionDragMimeType[];

// A scroll area whose content column ends in a stretch; entries go before it.
class ActionPanel : public QScrollArea {
    Q_OBJECT
public:
    explicit ActionPanel(QWidget* parent = nullptr);
    virtual void addItem(QWidget* widget);

protected:
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
};

// The header row of an entry; the drag start recognises an entry's grip by it.
class ActionPanelHeader : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

class ActionPanelItem : public QWidget {
    Q_OBJECT
public:
    ActionPanelItem(const QString& title, QWidget* content, QWidget* parent = nullptr);

    bool isChecked() const;
    void setChecked(bool on);
    bool isExpanded() const { return expanded; }
    void setExpanded(bool on);
    ActionPanelHeader* headerFrame() const { return header; }
    QWidget* contentWidget() const { return contentW; }

signals:
    void checkBoxChanged(bool on);
    void deleteRequested(ActionPanelItem* item);
    void upRequested(ActionPanelItem* item);
    void downRequested(ActionPanelItem* item);

public slots:
    void onArrow();
    void onDelete();
    void onUp();
    void onDown();

protected:
    void childEvent(QChildEvent* event) override;
    // Places the content below the header, for entries that make it later.
    void setContent(QWidget* widget);

private:
    QVBoxLayout* column = nullptr;
    bool expanded = true;
    ActionPanelHeader* header = nullptr;
    QWidget* contentW = nullptr;
    MyToolButton* arrowButton = nullptr;
    QCheckBox* checkBox = nullptr;
    MyToolButton* deleteButton = nullptr;
    MyToolButton* upButton = nullptr;
    MyToolButton* downButton = nullptr;
};

class ConvertActionPanelItem : public ActionPanelItem {
    Q_OBJECT
public:
    explicit ConvertActionPanelItem(ProcessBase* prototype, QWidget* parent = nullptr);

    ProcessBase* prototype = nullptr;  // owned by the catalogue
    QWidget* panel = nullptr;          // the content, a child of the entry

    // The parameters the panel shows. An action whose panel is not built yet
    // keeps the parameters it was given, so a loaded chain passes unchanged.
    ActionParams params() const;
    void setParams(const ActionParams& params);

private:
    bool hasPanel = false;
    ActionParams keptParams;
};

// The type of a script entry as the list hands it to the script writer.
typedef ScriptAction ScriptActionEntry;

class ConvertActionPanel : public ActionPanel {
    Q_OBJECT
public:
    explicit ConvertActionPanel(QWidget* parent = nullptr);

    // Appends one entry per instance with its parameters and list state.
    void addActions(const QList<ActionInstance>& actions);
    // Appends one entry with the panel's defaults; a null prototype adds nothing.
    void addAction(ProcessBase* prototype);
    // Replaces the whole list.
    void setActions(const QList<ActionInstance>& actions);
    // The checked entries in display order, as independent copies.
    QList<ActionInstance> activeActions() const;
    // Every entry in display order, with "active" = false for an unchecked
    // entry and "_collapse" = false for a collapsed one.
    QList<ScriptActionEntry> writeActions() const;
    int checkedCount() const;
    const QList<ActionPanelItem*>& entries() const { return items; }

    // The entry whose header frame itself lies under pos (list coordinates);
    // null over the header's title, buttons or check box, or outside headers.
    ConvertActionPanelItem* dragItemAt(const QPoint& pos) const;
    // The drag's data for an entry: its index (-1 when not listed) and its
    // translated name as text. The caller owns the result.
    QMimeData* dragMimeData(ActionPanelItem* item) const;
    // Moves the entry at from to the entry under y (content coordinates), as a
    // drop does; false when nothing moved.
    bool moveByDrop(int from, int y);

signals:
    void settingsChanged();
    void itemCountChanged(int count);

public slots:
    void clearAll();
    void onDeleteItem(ActionPanelItem* item);
    void onUpItem(ActionPanelItem* item);
    void onDownItem(ActionPanelItem* item);

protected:
    // A wheel over a slider, spin box or combo box of a panel that does not
    // have the focus scrolls the list instead of changing the value.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    ConvertActionPanelItem* newEntry(ProcessBase* prototype);
    void moveEntry(int from, int to);
    void settle(ActionPanelItem* visible);

    QList<ActionPanelItem*> items;
};

// One submenu of the add-action menu: the prototypes of one category, in
// catalogue order, each action carrying its prototype as "ProcessBase*".
ThemedMenu* createActionSubmenu(QWidget* parent, const QList<ProcessBase*>& catalogue, int category,
                                const QString& title);
// The whole add-action menu ("actionMenu"): twelve category submenus, in
// category order, even empty ones. The submenus are children of parent.
ThemedMenu* createAddActionMenu(QWidget* parent, const QList<ProcessBase*>& catalogue);
// The prototype a menu action carries; null for any other action.
ProcessBase* menuActionPrototype(const QAction* action);
