#pragma once
// The ordered, labelled format lists of the output combo, the open-image
// dialogs and the format settings panel, built from the library's registry
// on every call, and the combo box that carries a format index per entry.
#include <QComboBox>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

#include "lib/core/format_table.h"

class QSettings;

// Writable formats named by the filter (all when it is empty), or every
// readable format, in display order.
std::vector<FormatInfoRecord> sortFormatList(const QStringList& filter, bool write);
// The display text of one record: "EXT - Description", with the first ten
// patterns when asked.
QString formatDisplayText(const FormatInfoRecord& record, bool withExtensions);
// The favourites kept in store ("General/formats"): short names of writable
// formats, empty for all (and without a store).
QStringList formatFavourites(QSettings* store);

// (display text, format index) pairs for a combo box; the writable formats
// are those the favourites name (all when there are none).
QList<QPair<QString, int>> formatList(bool write, bool withExtensions, const QStringList& favourites);
// A file-dialog filter; `map` receives text -> format index.
QString formatFilterList(QMap<QString, int>& map, bool write, const QStringList& favourites);
void fillFormatCombo(QComboBox* combo, bool readFormats, bool withExtensions, const QStringList& favourites);
int formatComboCurrentIndex(const QComboBox* combo);
QString formatComboCurrentName(const QComboBox* combo);
// Selects the entry of the format with that short name; an unknown name or a
// format the combo does not list leaves it as it is.
void selectFormatByName(QComboBox* combo, const QString& name);

// The "Open Image" dialogs: one path, or several with '/' separators;
// empty when cancelled. They start in `start` (a folder or a file), as far
// as it exists (openDialogStart), with every picture shown.
QString getOpenImageFileName(QWidget* parent, const QString& start);
QStringList getOpenImageFileNames(QWidget* parent, const QString& start);
// Their filter: all pictures the readers take, all files, then each format.
QString openImageFilter();
// Their start: `start` when it exists, else its folder when that exists,
// else the home folder.
QString openDialogStart(const QString& start);

class MyFormatComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit MyFormatComboBox(QWidget* parent = nullptr);

signals:
    void formatChanged(int format_index);

public slots:
    void onCurrentchanged(int idx);
};

class MyReadFormatComboBox : public MyFormatComboBox {
    Q_OBJECT
public:
    using MyFormatComboBox::MyFormatComboBox;
};
