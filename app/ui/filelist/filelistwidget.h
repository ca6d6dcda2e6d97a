#pragma once
// The input file list panel of the Input tab: add and remove buttons, the
// remove-by-filter menu, the quick filter, the view-mode menu and the views.
// The main window embeds it as a plain widget and reads fileList().
#include <QStringList>
#include <QWidget>

class FileListViewEx;
class ItemModel;
class QAction;
class QActionGroup;
class QSettings;

namespace Ui {
class FileListWidget;
}

// The drop page of the panel's stack (never shown here).
class FileListDropWidget : public QWidget {
    Q_OBJECT
public:
    explicit FileListDropWidget(QWidget* parent = nullptr) : QWidget(parent) { setAcceptDrops(true); }
};

class FileListWidget : public QWidget {
    Q_OBJECT
public:
    explicit FileListWidget(QWidget* parent = nullptr);
    ~FileListWidget() override;

    // Full paths of the rows in display order: what a batch converts.
    QStringList fileList() const;
    void loadState(QSettings* settings);
    void saveState(QSettings* settings) const;
    // What the views take from the settings (ThumbFileList::useSettings);
    // called once, right after the list is built.
    void useSettings(double screenRatio, bool dropLink, int printSizeUnit);
    void setFilterVisible(bool visible);
    void setInternalDragMove(bool on);
    void setAcceptAppDrops(bool on) { setInternalDragMove(on); }
    // Files and folders handed over by the command line or another instance.
    void addPaths(const QStringList& paths);

    // Tells the user that a folder chosen to add holds no pictures (the
    // headless batch names the same case), as "Add folder..." finds it.
    static void sayFolderHoldsNoPictures(QWidget* parent, const QString& folder);

    FileListViewEx* views() const;
    ItemModel* itemModel() const;
    QString lastFolder() const { return m_lastFolder; }

signals:
    void doubleClicked(QString filename);

public slots:
    void onAddFiles();
    void onAddFolder();
    void onRemove();
    void onRemoveAll();
    void onChangeMode(QAction* action);
    void onSelectionChanged();
    void onFilter(QString text);

private:
    void removeByFilter(bool filtered);
    static QString folderOf(const QString& path);

    Ui::FileListWidget* ui;
    QActionGroup* m_modes;
    QString m_lastFolder;
};
