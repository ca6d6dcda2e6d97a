#pragma once
// The first-run wizard: interface language, theme, where the settings live
// and how often to look for updates, written once on OK.
#include <QColor>
#include <QDialog>
#include <QString>

class QSettings;
class QTranslator;
class Ui_DlgStartupWizard;

class DlgStartupWizard : public QDialog {
    Q_OBJECT
public:
    explicit DlgStartupWizard(QWidget* parent = nullptr);
    ~DlgStartupWizard() override;

    // Runs modally; on OK creates the chosen store and writes the choices.
    void run();
    void loadTranslator(const QString& code);
    void previewTheme(int row);

private:
    Ui_DlgStartupWizard* ui;
    QString otherFolder;
    QString databaseFolder;
    QString databaseThumbFolder;
    QTranslator* translator = nullptr;
};

// Lets start-up run the wizard when no settings exist.
void installStartupWizard();
