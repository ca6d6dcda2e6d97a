#include "app/core/startup.h"

#include "app/core/appsettings.h"
#include "app/core/commandline.h"
#include "app/core/filecategory.h"
#include "app/core/firstrun.h"
#include "app/core/formatoptions.h"
#include "app/core/knownformats.h"
#include "app/platform/folders.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLocale>
#include <QMetaObject>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool envSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

void installTranslators(const QString& language) {
    const QString folder = appFolders().applicationFolder + QStringLiteral("/language");
    auto* ours = new QTranslator(QCoreApplication::instance());
    if (!ours->load(QStringLiteral("tarvel_%1.qm").arg(language), folder)) {
        delete ours;  // the interface stays in English
        return;
    }
    QCoreApplication::installTranslator(ours);
    auto* qt = new QTranslator(QCoreApplication::instance());
    qt->load(QStringLiteral("qt_%1.qm").arg(language), folder);
    QCoreApplication::installTranslator(qt);
}

// "-cli" with a script and at least one input runs without a display.
bool isHeadlessRun(int argc, char** argv) { return argc >= 4 && std::strcmp(argv[1], "-cli") == 0; }

}  // namespace

StartupHooks& startupHooks() {
    static StartupHooks hooks;
    return hooks;
}

bool configureHighDpi(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-noDpiScaling") == 0) return false;
    return true;
}

void applyHighDpiSettings() {
    if (!envSet("QT_ENABLE_HIGHDPI_SCALING") && !envSet("QT_AUTO_SCREEN_SCALE_FACTOR"))
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    if (!envSet("QT_SCALE_FACTOR_ROUNDING_POLICY"))
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

QString chooseInterfaceLanguage(const QString& stored, const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("-en"), Qt::CaseInsensitive)) return QStringLiteral("en");
    if (stored.isEmpty()) return QLocale::system().name();
    return stored;
}

void loadAllSettings() {
    AppSettings* settings = AppSettings::instance();
    QSettings& store = *settings->store();
    const StartupHooks& hooks = startupHooks();

    settings->load(store);
    initImageLibrary(settings->pluginFolder(), settings->allFormats);

    const QString language = chooseInterfaceLanguage(
        store.value(QStringLiteral("Start/language"), QString()).toString(), QCoreApplication::arguments());
    if (language != QLatin1String("en")) installTranslators(language);

    // Stamps the running version at once; the record keeps the version read
    // above, so later version tests see the program that last wrote the store.
    settings->save(store);

    if (hooks.loadListSettings) hooks.loadListSettings(store);
    // First use of the table: the library's registry exists by now.
    loadFileCategories(store);

    QDir::setSearchPaths(QStringLiteral("THUMB"),
                         {appFolders().applicationFolder + QStringLiteral("/AddOn/Thumbs")});
    QDir::setSearchPaths(QStringLiteral("ICONS"), {QStringLiteral(":/tarvel/Resources/")});

    FormatOptions& options = defaultFormatOptions();
    options.read.load(QStringLiteral("Load"), store);
    options.write.load(QStringLiteral("Save"), store);

    if (hooks.xmpInitialize) hooks.xmpInitialize();
}

void saveAllSettings() {
    const StartupHooks& hooks = startupHooks();
    if (hooks.xmpTerminate) hooks.xmpTerminate();
    AppSettings* settings = AppSettings::instance();
    FormatOptions& options = defaultFormatOptions();
    options.read.save(QStringLiteral("Load"), *settings->store());
    options.write.save(QStringLiteral("Save"), *settings->store());
    settings->save(*settings->store());
    AppSettings::destroyInstance();
    exitImageLibrary();
    destroyDefaultFormatOptions();
    if (hooks.destroyListSettings) hooks.destroyListSettings();
    destroyFileCategories();
}

int runHeadlessBatch(const QString& script, const QStringList& files) {
    if (!startupHooks().runCommandLineBatch) {
        std::fprintf(stderr, "Batch conversion is not available in this build; %d file(s) not converted.\n",
                     int(files.size()));
        return CliSomeFailed;
    }
    return startupHooks().runCommandLineBatch(script, files);
}

int runApplication(int argc, char** argv) {
    const bool headless = isHeadlessRun(argc, argv);
    if (!headless && configureHighDpi(argc, argv)) applyHighDpiSettings();

    QCoreApplication::setOrganizationName(QStringLiteral("Tarvel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tarvel.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Brimsel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("Brimsel"));

    // The headless batch never needs a display.
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    setAppFolders(appFoldersFromEnvironment());

    const StartupHooks& hooks = startupHooks();
    const QStringList fullArguments = QCoreApplication::arguments();
    if (!headless && !isSetupDone(fullArguments) && hooks.runFirstRunWizard) hooks.runFirstRunWizard();
    AppSettings::instance();

    QStringList arguments = fullArguments;
    if (!arguments.isEmpty()) arguments.removeFirst();
    int exitCode = 0;
    if (parseCommandLine(arguments, &exitCode)) return exitCode;

    if (hooks.createItemModel) hooks.createItemModel();
    loadAllSettings();

    std::unique_ptr<ConvertDialog> dialog;
    if (hooks.createMainWidget) {
        dialog = std::make_unique<ConvertDialog>(nullptr, Qt::Window);
        dialog->setConvertWidget(hooks.createMainWidget(dialog.get()));
        if (!arguments.isEmpty() && dialog->convertWidget())
            QMetaObject::invokeMethod(dialog->convertWidget(), "argMessage", Qt::QueuedConnection,
                                      Q_ARG(QStringList, arguments));
        if (hooks.startConvertWindow)
            hooks.startConvertWindow(dialog.get());
        else
            dialog->show();
        // Lets a test run the whole window road unattended: the window closes
        // as soon as the event loop has started.
        if (!qEnvironmentVariableIsEmpty("BRIMSEL_CLOSE_ON_START"))
            QTimer::singleShot(0, dialog.get(), &QDialog::reject);
        QApplication::exec();
        if (hooks.saveConvertWindowSettings) hooks.saveConvertWindowSettings(dialog.get());
    } else {
        std::fprintf(stderr, "Brimsel: the main window is not available in this build.\n");
    }
    saveAllSettings();
    dialog.reset();
    return 0;
}

ConvertDialog::ConvertDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);
}

void ConvertDialog::setConvertWidget(QWidget* widget) {
    m_convert = widget;
    if (!widget) return;
    layout()->addWidget(widget);
    setWindowTitle(widget->windowTitle());
    // The main window is connected by name: the core does not depend on it.
    const QMetaObject* meta = widget->metaObject();
    if (meta->indexOfSignal("rejected()") >= 0) connect(widget, SIGNAL(rejected()), this, SLOT(reject()));
    if (meta->indexOfSignal("titleChangeRequest(QString)") >= 0)
        connect(widget, SIGNAL(titleChangeRequest(QString)), this, SLOT(onTitleChange(QString)));
}

void ConvertDialog::onTitleChange(const QString& title) { setWindowTitle(title); }

void ConvertDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_convert &&
        m_convert->metaObject()->indexOfMethod("confirmCancelBatch()") >= 0) {
        // A running batch keeps the window open, whatever the user answered.
        bool batchRunning = false;
        QMetaObject::invokeMethod(m_convert, "confirmCancelBatch", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, batchRunning));
        if (batchRunning) {
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}
