/*
 * Asks for the interface language, the theme, the update checks and the place of the settings.
 * Language and theme are applied to the running program as soon as they change, as a preview. The
 * answers are stored in two steps: run() saves only the location on OK, and saveChoices() writes
 * the others into the settings it is handed.
 */
#include "app/ui/mainwindow/dlgstartupwizard.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/firstrun.h"
#include "app/platform/folders.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/modal.h"
#include "ui_dlgstartupwizard.h"

DlgStartupWizard::DlgStartupWizard(QWidget* parent) : QDialog(parent), ui(new Ui_DlgStartupWizard) {
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui->cbLanguage->populate(QString());
    connect(ui->cbLanguage, &LanguageComboBox::languageChanged, this, &DlgStartupWizard::loadTranslator);
    // The box was populated before the signal was connected, so the first translation is loaded by
    // hand.
    loadTranslator(QString());
    ui->cbUpdate->setCurrentIndex(1);
    connect(ui->cbTheme, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DlgStartupWizard::previewTheme);
    // Code elsewhere reads the item data, not the row, because the style numbers differ from the
    // row numbers.
    const int themes[] = {0, -1, -2, -3};
    for (int i = 0; i < 4; ++i) ui->cbTheme->setItemData(i, themes[i]);
    const int locations[] = {LocationUser, LocationNative, LocationMachine, LocationPortable};
    for (int i = 0; i < 4; ++i) ui->cbConfig->setItemData(i, locations[i]);
    // A portable store lives beside the program: only offered where the
    // program's folder can be written.
    const QFileInfo appFolder(appFolders().applicationFolder);
    // Row 3 goes before row 1, as removing row 1 first would move the portable row to index 2. The
    // item data was set earlier, so each remaining row keeps its own location.
    if (!appFolder.isDir() || !appFolder.isWritable()) ui->cbConfig->removeItem(3);
    ui->cbConfig->removeItem(1);
    ui->gbFileAssociation->hide();
    ui->gbExplorer->hide();
}

DlgStartupWizard::~DlgStartupWizard() {
    if (translator) QCoreApplication::removeTranslator(translator);
    delete ui;
}

// Replaces the current translation. An empty code means the system's locale, and "en" loads no
// file, so the texts in the source are shown.
void DlgStartupWizard::loadTranslator(const QString& code) {
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    if (code != QLatin1String("en")) {
        const QString name = code.isEmpty() ? QLocale().name() : code;
        translator = new QTranslator(this);
        if (translator->load(QStringLiteral("tarvel_%1.qm").arg(name), appFolders().applicationFolder + QStringLiteral("/language")))
            QCoreApplication::installTranslator(translator);
    }
    // Texts already set on the widgets do not change with the translator, so they are set again,
    // also when no translation was loaded.
    ui->retranslateUi(this);
}

void DlgStartupWizard::previewTheme(int row) { applyStyle(ui->cbTheme->itemData(row).toInt(), nullptr); }

bool DlgStartupWizard::run() {
    // An unattended run of the whole window road (tests) answers Cancel at once.
    if (!qEnvironmentVariableIsEmpty("BRIMSEL_CLOSE_ON_START")) QTimer::singleShot(0, this, &QDialog::reject);
    if (modalExec(this) != QDialog::Accepted) return false;
    // Uses the item data because removed rows shift the index: the portable location sits at index
    // 2, not 3.
    saveStartupLocation(ui->cbConfig->currentData().toInt(), 0, otherFolder, 0, databaseFolder, 0, databaseThumbFolder);
    return true;
}

// The keys are the ones the main window reads at its start. The row of the update box is itself
// the stored frequency, while the theme is stored as its style number, together with its colours.
void DlgStartupWizard::saveChoices(const AppSettings& settings) const {
    QSettings* store = settings.store();
    store->setValue(QStringLiteral("Start/checkFreq"), ui->cbUpdate->currentIndex());
    store->setValue(QStringLiteral("Start/language"), ui->cbLanguage->currentLanguage());
    const int theme = ui->cbTheme->currentData().toInt();
    store->setValue(QStringLiteral("Start/style"), theme);
    storeThemeColors(theme, *store);
    // Comes before sync(), which writes the pending values to the file.
    settings.prepareStoreFile();
    store->sync();
}
