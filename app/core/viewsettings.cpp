/*
 * Fills the one process-wide ViewSettings record from the "Viewer" group of a settings store. A
 * single pass reads key after key, each with its own default, and brings values of older stores up
 * to date on the way: a filter bit, the mouse button actions and the two zoom filters. Two of
 * these steps ask AppSettings for the version of the store, so the general settings have to be
 * loaded before this record. Nothing is written back here; converted values live in the record
 * until other code saves them.
 */
#include "app/core/viewsettings.h"

#include <QSettings>
#include <QVariant>

#include "app/core/appsettings.h"
#include "app/core/thumbsettings.h"

namespace {

// Used when the store has no infoTemplate. The names in braces are plain text at this point, laid
// out over four lines; nothing here replaces them.
const QString kInfoTemplate = QStringLiteral(
    "{File Index} - {Filename}\n{Format} - {Size KB} KiB - {Width}x{Height}\n"
    "({EXIF:Date Taken}) ({EXIF:Make}) ({EXIF:Model}) ({Zoom}%)\n({Tag status}) ({Rating}) ({Color label}) ");

// A store without a version counts as older.
bool versionAtLeast(const char* version) {
    // The exists() test comes first, so that asking for a version never reaches instance() while
    // there is no AppSettings; the answer is then false and load() takes the roads for older
    // stores. Start-up stamps the store with the running version early, but the record keeps the
    // version it read, and that is the one to test.
    return AppSettings::exists() && AppSettings::instance()->isVersionAtLeast(QByteArray(version));
}

}  // namespace

// The record is built at the first call and every later call returns the same object, so a
// reference to it may be kept. Until load() has run it holds only what its construction gave it.
ViewSettings& ViewSettings::instance() {
    static ViewSettings settings;
    return settings;
}

// Reads every setting anew, so a second call replaces changes made in memory since the first. The
// group opened here must be closed on every way out: a return added in the middle would leave the
// store inside "Viewer".
void ViewSettings::load(QSettings& store) {
    store.beginGroup(QStringLiteral("Viewer"));
    // The default stands in for a missing key only; a stored value is converted whatever it is. In
    // a text store "0", "false" and an empty text are false, and any other text, "no" included, is
    // true.
    useCustomFilter = store.value(QStringLiteral("useCustomFilter"), true).toBool();
    viewFilter = store.value(QStringLiteral("viewFilter"), 0xFFFF).toInt();
    // Clears the bit after the read, so a stored value and the default are treated alike: in an
    // older store 0xFFFF becomes 0xFFEF. From 1.6.0 on the bit is left as the store has it.
    if (!versionAtLeast("1.6.0")) viewFilter &= ~0x10;
    readAhead = store.value(QStringLiteral("readAhead"), true).toBool();
    cacheBehind = store.value(QStringLiteral("cacheBehind"), true).toBool();
    loop = store.value(QStringLiteral("loop"), false).toBool();
    // A text that is no number gives 0 and not the default: "abc" here means 0, not 2000. The same
    // goes for the other toInt() reads.
    slideDelay = store.value(QStringLiteral("slideDelay"), 2000).toInt();
    slideDir = store.value(QStringLiteral("slideDir"), 0).toInt();
    adjustZoomDpi = store.value(QStringLiteral("adjustZoomDpi"), true).toBool();
    ratio = store.value(QStringLiteral("ratio"), 0).toInt();
    useAnimation = store.value(QStringLiteral("useAnimation"), true).toBool();
    fit = store.value(QStringLiteral("fit"), 1).toInt();
    fullscreenFit = store.value(QStringLiteral("fullscreenFit"), 1).toInt();
    defaultFit = store.value(QStringLiteral("defaultFit"), -1).toInt();
    defaultFullscreenFit = store.value(QStringLiteral("defaultFullscreenFit"), -1).toInt();
    resetFit = store.value(QStringLiteral("resetFit"), true).toBool();
    resetXY = store.value(QStringLiteral("resetXY"), false).toBool();
    scrollbarValue = store.value(QStringLiteral("scrollbarValue"), 20).toInt();
    autoPlay = store.value(QStringLiteral("autoPlay"), false).toBool();
    loopVideo = store.value(QStringLiteral("loopVideo"), false).toBool();
    audioCompanion = store.value(QStringLiteral("audioCompanion"), false).toBool();
    hideScrollbar = store.value(QStringLiteral("hideScrollbar"), true).toBool();
    useGamma = store.value(QStringLiteral("useGamma"), false).toBool();
    // Loaded whatever useGamma says, so the amount is not lost while the switch is off; sharpen
    // and useSharpen are read the same way.
    gamma = store.value(QStringLiteral("gamma"), 1.2).toDouble();
    useSharpen = store.value(QStringLiteral("useSharpen"), false).toBool();
    sharpen = store.value(QStringLiteral("sharpen"), 50).toInt();
    highlightSelection = store.value(QStringLiteral("highlightSelection"), true).toBool();
    selectionGrid = store.value(QStringLiteral("selectionGrid"), 1).toInt();
    cropType = store.value(QStringLiteral("cropType"), -1).toInt();
    useZoom = store.value(QStringLiteral("useZoom"), false).toBool();
    zoomFixed = store.value(QStringLiteral("zoomFixed"), 10).toInt();
    zoomRelative = store.value(QStringLiteral("zoomRelative"), 1.414213562).toDouble();
    lKeyLR = store.value(QStringLiteral("lKeyLR"), 1).toInt();
    lKeyUD = store.value(QStringLiteral("lKeyUD"), 0).toInt();
    spaceKey = store.value(QStringLiteral("spaceKey"), 0).toInt();
    lButtonAction = store.value(QStringLiteral("lButtonAction"), 1).toInt();
    lButtonCtrlAction = store.value(QStringLiteral("lButtonCtrlAction"), 0).toInt();
    lButtonAltAction = store.value(QStringLiteral("lButtonAltAction"), -1).toInt();
    lButtonShiftAction = store.value(QStringLiteral("lButtonShiftAction"), 4).toInt();
    mButtonAction = store.value(QStringLiteral("mButtonAction"), 2).toInt();
    rButtonAction = store.value(QStringLiteral("rButtonAction"), 0).toInt();
    rButtonCtrlAction = store.value(QStringLiteral("rButtonCtrlAction"), -1).toInt();
    rButtonAltAction = store.value(QStringLiteral("rButtonAltAction"), -1).toInt();
    rButtonShiftAction = store.value(QStringLiteral("rButtonShiftAction"), -1).toInt();
    // Action 3 moved: 5 for the left button, 6 for the others.
    for (int32_t* action : {&lButtonAction, &lButtonCtrlAction, &lButtonAltAction, &lButtonShiftAction})
        if (*action == 3) *action = 5;
    // Both loops need the nine button actions read first. They ask for no version: a stored 3 is
    // moved at each load, while 5 and 6 pass unchanged, so loading converted values again does not
    // move them twice.
    for (int32_t* action : {&mButtonAction, &rButtonAction, &rButtonCtrlAction, &rButtonAltAction, &rButtonShiftAction})
        if (*action == 3) *action = 6;
    wheelAction = store.value(QStringLiteral("wheelAction"), 0).toInt();
    wheelCtrlAction = store.value(QStringLiteral("wheelCtrlAction"), 2).toInt();
    wheelAltAction = store.value(QStringLiteral("wheelAltAction"), 1).toInt();
    // This 3 stays a 3: the wheel actions are in neither list above and keep their own numbering.
    wheelShiftAction = store.value(QStringLiteral("wheelShiftAction"), 3).toInt();
    keyScrollSpeed = store.value(QStringLiteral("keyScrollSpeed"), 64).toInt();
    // The two roads read different keys. Once the store carries a newer version, only
    // outZoomFilter and inZoomFilter are looked at, so values converted on the older road last
    // only if they are saved under these names.
    if (versionAtLeast("1.4.5")) {
        outZoomFilter = store.value(QStringLiteral("outZoomFilter"), 0).toInt();
        inZoomFilter = store.value(QStringLiteral("inZoomFilter"), -1).toInt();
    } else {
        // Older stores had one quality switch and one filter.
        const int quality = store.value(QStringLiteral("zoomQuality"), 1).toInt();
        const int filter = store.value(QStringLiteral("resizeFilter"), 0).toInt();
        // With a filter of 4, quality 1 gives 4 for out and -1 for in, quality 2 gives -1 and 4,
        // quality 3 gives 0 and 4, and any other quality gives -1 for both. An older store with
        // neither key ends at 0 and -1, the same as the defaults of the newer road.
        outZoomFilter = quality == 1 ? filter : quality == 3 ? 0 : -1;
        inZoomFilter = quality == 2 || quality == 3 ? filter : -1;
    }
    backColor = settingsReadColor(store, QStringLiteral("backColor"), QColor(QStringLiteral("#F1F1F1")), false);
    useChecker = store.value(QStringLiteral("useChecker"), true).toBool();
    checkerColor1 = settingsReadColor(store, QStringLiteral("checkerColor1"), QColor(QStringLiteral("#FFFFFF")), true);
    checkerColor2 = settingsReadColor(store, QStringLiteral("checkerColor2"), QColor(QStringLiteral("#F0F0F0")), true);
    checkBoardSize = store.value(QStringLiteral("checkBoardSize"), 8).toInt();
    fullBackColor = settingsReadColor(store, QStringLiteral("fullBackColor"), QColor(QStringLiteral("#F1F1F1")), false);
    full2Monitor = store.value(QStringLiteral("full2Monitor"), false).toBool();
    full2HideTB = store.value(QStringLiteral("full2HideTB"), true).toBool();
    full2HideSB = store.value(QStringLiteral("full2HideSB"), true).toBool();
    fullFloatView = store.value(QStringLiteral("fullFloatView"), true).toBool();
    fullHideMouse = store.value(QStringLiteral("fullHideMouse"), true).toBool();
    useBorderLine = store.value(QStringLiteral("useBorderLine"), false).toBool();
    borderLineColor = settingsReadColor(store, QStringLiteral("borderLineColor"), QColor(QStringLiteral("#000000")), false);
    // A stored empty text counts as a value and is kept; the template above returns only when the
    // key is gone.
    infoTemplate = store.value(QStringLiteral("infoTemplate"), kInfoTemplate).toString();
    infoHTMLTags = store.value(QStringLiteral("infoHTMLTags"), true).toBool();
    infoStretch = store.value(QStringLiteral("infoStretch"), false).toBool();
    titleTemplate = store.value(QStringLiteral("titleTemplate"), QStringLiteral("{Filename With Ext}")).toString();
    infoColor = settingsReadColor(store, QStringLiteral("infoColor"), QColor(QStringLiteral("#FFFFFF")), false);
    infoBackColor = settingsReadColor(store, QStringLiteral("infoBackColor"), QColor(QStringLiteral("#000000")), false);
    infoOpacity = store.value(QStringLiteral("infoOpacity"), 50).toInt();
    {
        const QVariant font = store.value(QStringLiteral("infoFont"));
        // canConvert looks at the type alone. A missing key, or a type that has no way to a font,
        // gives a default-constructed QFont instead of a failed conversion.
        infoFont = font.canConvert<QFont>() ? font.value<QFont>() : QFont();
    }
    infoPosition = store.value(QStringLiteral("infoPosition"), 0).toInt();
    infoOnlyFullscreen = store.value(QStringLiteral("infoOnlyFullscreen"), true).toBool();
    pasteKeepRatio = store.value(QStringLiteral("pasteKeepRatio"), false).toBool();
    pasteOldMethod = store.value(QStringLiteral("pasteOldMethod"), false).toBool();
    defaultFormat = store.value(QStringLiteral("defaultFormat"), QByteArrayLiteral("jpeg")).toByteArray();
    saveFolder = store.value(QStringLiteral("saveFolder"), QString()).toString();
    saveUseOrg = store.value(QStringLiteral("saveUseOrg"), true).toBool();
    saveasUseFormat = store.value(QStringLiteral("saveasUseFormat"), true).toBool();
    saveCopy = store.value(QStringLiteral("saveCopy"), false).toBool();
    iconSnapshot = store.value(QStringLiteral("iconSnapshot"), false).toBool();
    usePan = store.value(QStringLiteral("usePan"), true).toBool();
    showRating = store.value(QStringLiteral("showRating"), true).toBool();
    histoState = store.value(QStringLiteral("histoState"), QByteArray()).toByteArray();
    // A stored value that is no size turns into an invalid QSize (-1 by -1), not into 90 by 90;
    // prevSize behaves alike.
    panSize = store.value(QStringLiteral("panSize"), QSize(90, 90)).toSize();
    usePlaybar = store.value(QStringLiteral("usePlaybar"), true).toBool();
    useInfo = store.value(QStringLiteral("useInfo"), true).toBool();
    multipleView = store.value(QStringLiteral("multipleView"), false).toBool();
    maxViewTab = store.value(QStringLiteral("maxViewTab"), 99).toInt();
    hideTab1 = store.value(QStringLiteral("hideTab1"), false).toBool();
    prevSize = store.value(QStringLiteral("prevSize"), QSize(160, 120)).toSize();
    lockZoom = store.value(QStringLiteral("lockZoom"), false).toBool();
    lockZoomFlag = store.value(QStringLiteral("lockZoomFlag"), true).toBool();
    videoPlaybar = store.value(QStringLiteral("videoPlaybar"), true).toBool();
    // Read as a whole number and then widened, so 100 becomes 100.0 and no fraction survives a
    // load.
    audioVolume = double(store.value(QStringLiteral("audioVolume"), 100).toInt());
    hdpiPixel = store.value(QStringLiteral("hdpiPixel"), false).toBool();
    statusBar = store.value(QStringLiteral("statusBar"), true).toBool();
    toolBar = store.value(QStringLiteral("toolBar"), true).toBool();
    showRegion = store.value(QStringLiteral("showRegion"), false).toBool();
    printSizeUnit = store.value(QStringLiteral("printSizeUnit"), 0).toInt();
    maxCharsFilename = store.value(QStringLiteral("maxCharsFilename"), 32).toInt();
    clearColor = settingsReadColor(store, QStringLiteral("clearColor"), QColor(QStringLiteral("#000000")), false);
    // Without a stored selection this is a null rectangle, which isNull() tells from a real one.
    savedSelection = store.value(QStringLiteral("savedSelection"), QRect()).toRect();
    statusBarFlags = store.value(QStringLiteral("statusBarFlags"), 43).toInt();
    statusBarDate = store.value(QStringLiteral("statusBarDate"), 1).toInt();
    statusLeftInfo = store.value(QStringLiteral("statusLeftInfo"), false).toBool();
    autoHidePanelWidth = store.value(QStringLiteral("autoHidePanelWidth"), 320).toInt();
    autoHidePanelFlags = store.value(QStringLiteral("autoHidePanelFlags"), 0xFFFF).toInt();
    dirtyWhenDisappear = store.value(QStringLiteral("dirtyWhenDisappear"), false).toBool();
    delayedNav = store.value(QStringLiteral("delayedNav"), false).toBool();
    scanFiles = store.value(QStringLiteral("scanFiles"), true).toBool();
    shadowClipping = store.value(QStringLiteral("shadowClipping"), 0).toInt();
    // Kept as stored, with no range check here: 300 stays 300, so code that needs a limit has to
    // apply it.
    highlightClipping = store.value(QStringLiteral("highlightClipping"), 255).toInt();
    shadowColor = settingsReadColor(store, QStringLiteral("shadowColor"), QColor(QStringLiteral("#0000FF")), false);
    highlightColor = settingsReadColor(store, QStringLiteral("highlightColor"), QColor(QStringLiteral("#FFAC1C")), false);
    showClipping = store.value(QStringLiteral("showClipping"), false).toBool();
    clippingMode = store.value(QStringLiteral("clippingMode"), 3).toInt();
    // Leaves the store as it was handed in. With the group still open, a later read of
    // "Start/language" would look for "Viewer/Start/language".
    store.endGroup();
}
