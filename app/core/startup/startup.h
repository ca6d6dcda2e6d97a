#pragma once
// Process start and end: the fixed order in which the services come up, the
// headless branch, the top-level window and the save-all step at exit.
#include <QString>
#include <QStringList>

#include <memory>

class AppSettings;
class QCoreApplication;
class QObject;
class QSettings;

// What start-up needs of the subsystems built on top of the core; main hands
// it to runApplication, which hands it on. Each entry left empty is a service
// that is not part of the program yet: start-up goes on without it.
struct StartupHooks {
    // Shows the first-run wizard modally; on OK it writes the chosen store
    // (saveStartupLocation), may create AppSettings and returns true. Left
    // without a choice it writes nothing, creates no AppSettings and returns
    // false; the run then goes on with the store a start without settings
    // chooses, saved at exit as always.
    bool (*runFirstRunWizard)() = nullptr;
    // Runs the headless batch; returns 0 when every file converted, 1 when any failed.
    int (*runCommandLineBatch)(const QString& script, const QStringList& files) = nullptr;
    // The summary of a headless batch of so many inputs stopped before it reached any.
    QString (*unreachedBatchSummary)(int inputs) = nullptr;
    // Creates the browser and viewer settings and loads them from the store;
    // general is the record start-up loaded from it just before.
    void (*loadListSettings)(QSettings& store, const AppSettings& general) = nullptr;
    // Applies the stored theme (after the browser and viewer settings, whose
    // colours it presets); runs with a window only.
    void (*loadTheme)(QSettings& store) = nullptr;
    // The application object of a run with a window (the widget layer's);
    // without it such a run gets a plain GUI application.
    std::unique_ptr<QCoreApplication> (*createWindowApplication)(int& argc, char** argv) = nullptr;
    // Shows the window for the arguments and runs the event loop until it
    // closes; the returned window is destroyed after the settings are saved.
    // Without it a run with a window only reports that it is missing.
    std::unique_ptr<QObject> (*runWindow)(const QStringList& arguments) = nullptr;
};

// False when any argument (program path included) is exactly "-noDpiScaling".
bool configureHighDpi(int argc, char** argv);
// Enables Qt's high-DPI scaling unless the user set Qt's own variables.
void applyHighDpiSettings();

// The interface language for a stored "Start/language" value and the
// application's arguments: "en" means no translator at all.
QString chooseInterfaceLanguage(const QString& stored, const QStringList& arguments);
// A language code as the translation files are named, whatever letter case
// a settings file wrote it in: "DE" is "de", "pt_br" is "pt_BR".
QString languageCodeOf(const QString& text);

// Whether a headless batch of the script at path (the argument's bytes) may
// draw text, so that its run needs a GUI application: a script that names
// "text" or "svg" (a drawing an action reads) in any letter case, or one that
// is no regular file or cannot be read whole, may.
bool scriptMayDrawText(const char* path);
// Whether the headless batch of these arguments ("-cli", the script, then the
// inputs) may draw text: its script may, or an input may be a drawing (a
// file named "svg" or "svgz", a folder with an entry so named, or any input
// that is neither a file nor a folder: a list file, a path that is missing now).
bool headlessBatchMayDrawText(int argc, char** argv);

// The whole process, with the parts of the layers above: returns the exit status.
int runApplication(int argc, char** argv, const StartupHooks& parts);

// Brings every process-wide service up, in order.
void loadAllSettings(const StartupHooks& parts);
// The file search prefixes of the program's folders ("THUMB:org.png", "ICONS:..."),
// part of loadAllSettings.
void registerSearchPaths();
// Writes settings back and tears the services down; only after the event loop.
void saveAllSettings();
// What a stop during the headless start-up prints: the summary of a batch
// of so many inputs that reached none.
void prepareStartupStopSummary(const StartupHooks& parts, int inputs);
// Runs the headless batch through its hook; reports when there is none.
int runHeadlessBatch(const StartupHooks& parts, const QString& script, const QStringList& files);

// With "-cli", a script and at least one input (the list holds the arguments
// after the program path): runs the headless batch, sets *exitCode and
// returns true. Otherwise returns false and the window starts. The batch is
// the one parts hands over.
bool parseCommandLine(const QStringList& arguments, const StartupHooks& parts, int* exitCode);
