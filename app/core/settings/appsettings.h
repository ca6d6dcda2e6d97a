#pragma once
// The settings singleton: chooses the one settings store for the run, owns it,
// and holds the general options of groups "Start", "Policy" and "General".
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QSettings>
#include <QStringList>

#include <QVariant>

#include "app/platform/debuglog.h"

#include <initializer_list>
#include <memory>
#include <vector>

// Where settings or a configuration folder live.
enum SettingsLocation : int {
    LocationUser = 0,      // per-user application-data folder
    LocationPortable = 1,  // beside the executable
    LocationCustom = 2,    // a path given on the command line, or the test INI
    LocationNative = 3,    // the native settings store
    LocationDatabase = 4,  // whatever "dbFlag" and "dbFolder" name
    LocationMachine = 5,   // machine-wide application-data folder
};

// The version stamped into "General/version" by every save.
inline constexpr const char* kSettingsVersion = "1.112.0";
// Name of every INI store.
inline constexpr const char* kIniFileName = "brimsel.ini";
// Organisation and application of the native store.
inline constexpr const char* kNativeOrganisation = "Tarvel";
inline constexpr const char* kNativeApplication = "Orvenna";

// Group "Policy": switches an administrator sets by hand to take parts of
// the window away. Read only: the program never writes the group.
struct PolicySettings {
    bool NoMenuAllCategories = false;
    bool setCategory = true;
    bool settings = true;
    bool settingsCatalog = true;
    bool settingsBaseFolder = true;
    bool menuHelp = true;

    // The switches as bits, each set where its part is taken away.
    quint32 flags() const;
};

class AppSettings {
public:
    // The singleton, built on first use from the application's arguments.
    static AppSettings* instance();
    static bool exists();
    // Destroys the singleton; an INI store is written to its file then.
    static void destroyInstance();

    // Chooses and opens the store for the given full argument list
    // (program path first), then records the screen facts.
    explicit AppSettings(const QStringList& arguments);
    ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    QSettings* store() const { return settingsStore; }
    // Owner-only mode for the store's file (created empty when missing),
    // before anything secret is written to it. False, with the reason in
    // *why, when the file cannot be made so (a machine-wide store, another
    // user's file): nothing secret may go into it then.
    bool makeStorePrivate(QString* why = nullptr) const;
    // Creates the store's file owner-only when it is missing, before the
    // store first writes it; runs by itself before every write the store
    // makes on its own, call it before an explicit sync().
    void prepareStoreFile() const;

    void load(QSettings& s);
    void save(QSettings& s) const;

    QString configFolderFor(int location, const QString& customPath) const;
    QString configFolder() const;
    QString pluginFolder() const;
    bool isVersionAtLeast(const QByteArray& version) const;

    int storeLocation = LocationUser;
    bool testMode = false;
    QString storePath;  // file of an INI store, empty for the native store
    bool highDpiScreen = false;
    double devicePixelRatio = 1.0;
    QString monitorProfilePath;
    PolicySettings policy;
    quint32 policyFlags = 0;  // policy.flags(), as last loaded
    QMap<qint32, qint32> showAgainResults;

    // Group "Start"
    bool fixFlicker = true;
    int startupType = 1;
    QString customPath;
    int startInFull = 0;
    bool startBrowser = true;
    bool restoreLastFilename = false;
    bool singleView = false;
    bool oneInstance = false;
    int debug = 0;
    bool classicSaveDialog = false;
    bool scanClose = true;
    int startupFit = -1;
    int otherFlag = LocationUser;
    QString otherFolder;
    int dbFlag = LocationUser;
    QString dbFolder;
    int dbThumbFlag = LocationDatabase;
    QString dbThumbFolder;

    // Group "General"
    QByteArray version;
    bool allFormats = true;
    bool useRecycleBin = true;
    bool confirmDel = true;
    bool selectNewFiles = true;
    int m_copyTemplate = 0;
    bool savingKeepDate = false;
    bool copyingKeepDate = false;
    bool metaKeepDate = true;
    int savingChanges = 0;
    bool renameDialog = false;
    bool lrotateBackup = false;
    bool lcropBackup = true;
    bool lotherBackup = true;
    bool pasteIntoSubfolder = false;
    int undoMax = 5;
    int treeIndentation = 12;
    QString webName = QStringLiteral("Web-{Current Date [Y-m-d_H-M]}");
    QString scanName = QStringLiteral("Scan-{Current Date [Y-m-d_H-M-S]}");
    QString screenshotName = QStringLiteral("Screen-{Current Date [Y-m-d_H-M-S]}");
    QString wallpaperName = QStringLiteral("Wallpaper-{Current Date [Y-m-d_H-M]}");
    QString mapService;
    bool allInTab = false;
    bool useTabs = true;
    bool tabsOnBottom = false;
    int tabWidthMax = 20;
    int tabMax = 0;
    bool tabClose = true;
    int tabThumb = 1;
    int tabDoubleClick = 1;
    bool tabIconify = false;
    bool hideMenuBar = false;
    bool hideTitleBar = false;
    bool showWriteSettings = false;
    bool showMostUsedFormat = true;
    bool sync = false;
    int maxRecent = 20;
    bool purgeRecent = false;
    bool expandUNC = false;
    int dblMode = 1;
    int midMode = 0;
    int enterMode = 1;
    int escKeyMode2 = 2;
    bool positiveRatio = true;
    bool lastTab = true;
    quint32 showAgain = 0;
    bool useInternalVideoPlayer = true;
    bool iconProviderBug = false;
    bool useAnonymousLogs = true;
    bool dropLink = false;
    bool forceIccConvert = false;
    QString importPathname;
    bool localizedSortCategory = true;
    QString exifToolPath;
    bool skipExifToolVersionCheck = false;  // stored inverted as "exifToolVersionCheck"

private:
    AppSettings() = default;  // a bare record holding the defaults
    static const AppSettings& defaults();
    void recordScreenFacts();
    // Opens storePath (the native store for LocationNative) and reads what
    // start-up needs before the general settings load.
    void openStore();

    QSettings* settingsStore = nullptr;
};

template <class Record>
struct SettingsRow;
// The keys of groups "Start", "General" and "Policy", in reading order: the
// one list load, save and their tests share.
const std::vector<SettingsRow<AppSettings>>& startSettingsRows();
const std::vector<SettingsRow<AppSettings>>& generalSettingsRows();
const std::vector<SettingsRow<PolicySettings>>& policySettingsRows();

// Creates path (and its folder) empty and owner-only when it is missing: a
// file of settings or logs is never readable by others from its first write.
// An existing file keeps its mode.
void ensurePrivateFile(const QString& path);

// "<machine application data>/Brimsel/"; the sub-folder is created every time.
QString machineSettingsFolder(bool create);
// "<user application data>/Brimsel/"; created only when asked.
QString userSettingsFolder(bool create);

// The INI file that "-ini" names in the full argument list, whether or not it
// exists yet; empty when the option is absent, misspelt or last.
QString commandLineIniFile(const QStringList& arguments);

// The native store of "Tarvel"/"Orvenna" in one scope, without falling back
// to the other scope or the organisation-wide file.
std::unique_ptr<QSettings> openNativeStore(QSettings::Scope scope);
