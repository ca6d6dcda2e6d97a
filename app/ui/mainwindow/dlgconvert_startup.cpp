// The window's own start-up: the restored input list, the About text, the
// language and theme boxes, and the inputs named on the command line.
#include <QApplication>
#include <QDesktopServices>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>

#include "app/core/settings/appsettings.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbviews.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/startupfiles.h"
#include "app/ui/mainwindow/updater.h"
#include "app/ui/settings/languagecombobox.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/modal.h"
#include "ui_dlgconvert.h"

namespace {

QString aboutText() {
    QString text = QStringLiteral("<b>Brimsel</b> Version %1 - linux x64").arg(QLatin1String(kSettingsVersion));
    text += QStringLiteral(" (%2) - Quarnelix version %3").arg(QLatin1String(__DATE__), QStringLiteral("7.240"));
    text += QStringLiteral("<br><br><b>URL</b>: <a href=\"https://tarvel.org\">https://tarvel.org</a>");
    text += QStringLiteral("<br><br><br>Toolbar icons from <a href=\"https://gitlab.gnome.org/GNOME/adwaita-icon-theme\">"
                           "the Adwaita icon theme</a>");
    text += QStringLiteral("<br><br>") +
            DlgConvert::tr("This program is provided as is, without warranty of any kind. Use it at your own risk.");
    text += QStringLiteral(
        "<br><br>The JPEG functions are based in part on the work of the Independent JPEG group - libjpeg-turbo."
        "<br>PNG: libpng and zlib. TIFF: libtiff. Colour management: Little CMS 2. XMP: Exempi.");
    return text;
}

// The theme box stores and applies a new choice at once, with the colours the
// theme owns, so the lists, their tiles and the About links change with it.
void applyThemeChoice(const AppSettings& settings, QComboBox* box, int row, ItemModel* model, QTextBrowser* about) {
    QSettings& store = *settings.store();
    const int index = box->itemData(row, Qt::UserRole).toInt();
    saveStyleChoice(index, QString(), store, settings.configFolder());
    storeThemeColors(index, store);
    reloadListLook(store, box->window());
    if (model) model->refreshAll();
    // Link colours are fixed when the text is parsed.
    if (about) about->setHtml(aboutText());
}

}  // namespace


namespace {
const QString kLanguageKey = QStringLiteral("Start/language");  // the chosen interface language
const QString kLastCheckKey = QStringLiteral("Start/lastCheck");  // the day of the last update check
}  // namespace

void DlgConvert::startUp() {
    inputModel()->setFilesUtf8(QString(), QList<QByteArray>());
    QSettings* store = settings.store();
    if (ui->cbRestoreInput->isChecked())
        inputModel()->setFiles(QString(),
                               store->value(QStringLiteral("Convert/inputFiles"), QStringList()).toStringList());
    updateListCount();
    ui->tabWidget->setCurrentIndex(inputModel()->rowCount() > 0 ? 1 : 0);

    ui->tbInfo->setHtml(aboutText());
    connect(ui->tbInfo, &QTextBrowser::anchorClicked, this, &DlgConvert::onAnchorClicked);
    setWindowIcon(QIcon(QStringLiteral(":/tarvel/Resources/tarvel-small_brs.png")));
    emit titleChangeRequest(QStringLiteral("Brimsel"));

    ui->cbLanguage->populate(store->value(kLanguageKey, QString()).toString());
    connect(ui->cbLanguage, &LanguageComboBox::languageChanged, this, &DlgConvert::onLanguageChanged);

    for (int row = 0; row < kThemeRows && row < ui->cbTheme->count(); ++row)
        ui->cbTheme->setItemData(row, themeOfRow(row));
    const int row = ui->cbTheme->findData(store->value(QStringLiteral("Start/style"), 0).toInt());
    if (row >= 0) ui->cbTheme->setCurrentIndex(row);
    connect(ui->cbTheme, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { applyThemeChoice(settings, ui->cbTheme, index, inputModel(), ui->tbInfo); });
    startUpdateCheck();
}

bool DlgConvert::startUpdateCheck() {
    QSettings* store = settings.store();
    const QString id = installationId(store);
    const int frequency = store->value(QStringLiteral("Start/checkFreq"), 2).toInt();
    const QDate last = store->value(kLastCheckKey, QDate()).toDate();
    if (!isUpdateCheckDue(frequency, last, QDate::currentDate())) return false;
    auto* updater = new Updater(UpdateEndpoints::fromSettings(store), this);
    connect(updater, &Updater::checked, this, &DlgConvert::onUpdaterChecked);
    updater->check("Brimsel", kSettingsVersion, id);
    store->setValue(kLastCheckKey, QDate::currentDate());
    return true;
}

void DlgConvert::onUpdaterChecked(QString version, QStringList) {
    if (version.isEmpty()) return;
    QMessageBox box(QMessageBox::Information, tr("New version"),
                    tr("The %1 version of Brimsel is available. \n\nDo you want to go on the download page?").arg(version),
                    QMessageBox::Ok | QMessageBox::Cancel);
    if (modalExec(&box) != QMessageBox::Ok) return;
    QSettings* store = settings.store();
    const QString language = store->value(kLanguageKey, QLocale().name()).toString();
    QDesktopServices::openUrl(updateDownloadPage(UpdateEndpoints::fromSettings(store), language, version));
}

void DlgConvert::argMessage(QStringList arguments) {
    if (arguments.isEmpty()) return;
    const WindowArguments parsed = parseWindowArguments(arguments);
    if (parsed.inputs.isEmpty() && parsed.outputFolder.isEmpty()) return;
    // In the order given, a folder's files in the order every door lists them
    // (the headless batch's): the list's sort would number them differently.
    inputModel()->addFiles(parsed.inputs, -1, false, true);
    ui->tabWidget->setCurrentIndex(1);
    if (!parsed.outputFolder.isEmpty()) {
        ui->rbDstFolder->setChecked(true);
        ui->wDstFolder->setFolder(parsed.outputFolder);
    }
}

void DlgConvert::onLanguageChanged(QString) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Brimsel"), tr("Please restart application."),
                    QMessageBox::Ok);
    modalExec(&box);
}

void DlgConvert::onAnchorClicked(QUrl url) { QDesktopServices::openUrl(url); }

void startConvertWindow(QWidget* dialog) {
    if (auto* window = qobject_cast<DlgConvert*>(dialog->layout()->itemAt(0)->widget())) window->startUp();
    // Without a size of its own (a first start) the window opens as large as
    // its tabs ask, as far as its screen takes it, title bar included; a tab
    // then scrolls only where the screen is smaller than it.
    if (!dialog->testAttribute(Qt::WA_Resized)) {
        const QRect screen = dialog->screen()->availableGeometry();
        const QSize decoration(16, 48);
        dialog->resize(dialog->sizeHint().boundedTo(screen.size() - decoration).expandedTo(dialog->minimumSizeHint()));
    }
    dialog->show();
}
