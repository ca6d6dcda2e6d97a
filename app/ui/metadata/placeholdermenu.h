#pragma once
// Menus of placeholders for template fields, and the insertion of a chosen
// placeholder, counter or date letter into a line or plain-text edit. Every
// name offered comes from the placeholder vocabulary.
#include <QList>
#include <QString>

class QLineEdit;
class QMenu;
class QPoint;
class QWidget;
class ThemedMenu;

// One row of a menu table; a table ends with a row whose label is null.
// Children: a submenu; an empty label: a separator; id 0 without children:
// a disabled heading.
struct PlaceholderMenuRow {
    const char* label;  // Latin-1, translated when shown
    int id;             // PlaceholderId; date letters are 182..193, -1 and -2
    const PlaceholderMenuRow* children;
};

// Filter bits of a menu request.
enum PlaceholderMenuFilter : int {
    MenuNoFileIndex = 0x1,
    MenuNoStatus = 0x2,  // check status, rating, colour label, categories
    MenuNoZoom = 0x4,
    MenuNoCounter = 0x8,
    MenuSavedImage = 0x10,
    MenuOutputNames = 0x8000,
    MenuXmp = 0x10000,
    MenuActionPanels = 0x1800F,  // what the action panels' buttons ask for
};

// The whole tree of the template fields.
const PlaceholderMenuRow* placeholderMenuRoot();

// A new menu of rows, filtered. Entries carry their id as data when
// dataAsId is set, else "{name}" (none for an id the vocabulary lacks);
// submenu entries always carry ids.
ThemedMenu* placeholderMenuTree(QWidget* parent, const char* title, const PlaceholderMenuRow* rows, int filter,
                                bool dataAsId);
// Pops the root tree at a global point and inserts the chosen entry.
void showPlaceholderMenu(const QPoint& globalPos, QWidget* edit, int filter);
// Inserts the entry of id at the cursor of a QLineEdit or a QTextEdit (plain
// text); false for id 0, an id without a name or another kind of widget.
bool insertPlaceholder(QWidget* edit, int id);
// One entry per id with a vocabulary row, in order, "{name}" as data.
ThemedMenu* placeholderMenu(const QString& title, QWidget* parent, const QList<int>& ids);
// The "EXIF - Camera", "EXIF - Image" and "EXIF - GPS" menus, "{name}" as data.
QList<ThemedMenu*> exifMenus(QWidget* parent);
// The menu a template combo box pops for its line edit (a PlaceholderMenuFunction).
void showTemplatePlaceholderMenu(const QPoint& globalPos, QLineEdit* edit, int filter);
