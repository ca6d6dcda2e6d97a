#pragma once
// The first-run wizard: interface language, theme, where the settings live
// and how often to look for updates, written once on OK.
#include <QColor>
#include <QDialog>
#include <QString>

class AppSettings;
class QSettings;
class QTranslator;
class Ui_DlgStartupWizard;

class DlgStartupWizard : public QDialog {
    Q_OBJECT
public:
    explicit DlgStartupWizard(QWidget* parent = nullptr);
    ~DlgStartupWizard() override;

    // Runs modally; on OK writes where the settings live and returns true:
    // the store can be opened then, and saveChoices writes the rest into it.
    bool run();
    // The language, theme and update interval chosen, into the store of settings.
    void saveChoices(const AppSettings& settings) const;
    void loadTranslator(const QString& code);
    void previewTheme(int row);

private:
    Ui_DlgStartupWizard* ui;
    QString otherFolder;
    QString databaseFolder;
    QString databaseThumbFolder;
    QTranslator* translator = nullptr;
};
