#pragma once
// The "Hot folders" dialog: the watched folders, a recursive flag for each,
// and the accepted extensions, kept in the settings group "HotFolder".
#include <QDialog>

class QSettings;
class Ui_DlgHotFolder;

class DlgHotFolder : public QDialog {
    Q_OBJECT
public:
    explicit DlgHotFolder(QWidget* parent = nullptr);
    ~DlgHotFolder() override;

    // Loads the list kept in store, runs modally, stores it on OK; true on OK.
    bool run(QSettings* store);

public slots:
    void addFolder();
    void removeSelected();
    void updateRemoveButton();

private:
    void addRow(const QString& folder, bool recursive);

    Ui_DlgHotFolder* ui;
};
