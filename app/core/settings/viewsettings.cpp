/*
 * Keeps the viewer's options in one shared record and fills it from the store's group "Viewer".
 * load first copies the table's rows into the members, then adapts them to older stores: it clears
 * some viewFilter bits, renumbers button actions and replaces the two zoom filters. Two of these
 * steps depend on the version that the general settings report, so those must be ready before load
 * is called. The corrections change the record alone; nothing is written back to the store here.
 */
#include "app/core/settings/viewsettings.h"

#include <QSettings>
#include <QVariant>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/settingstable.h"
#include "app/core/settings/thumbsettings.h"

namespace {

// The default of infoTemplate, four lines of text once the compiler has joined the pieces. The row
// table copies it at the first call of viewSettingsRows, so that call must not come from a static
// initialiser of another source file, which could run before this text is set up.
const QString kInfoTemplate = QStringLiteral(
    "{File Index} - {Filename}\n{Format} - {Size KB} KiB - {Width}x{Height}\n"
    "({EXIF:Date Taken}) ({EXIF:Make}) ({EXIF:Model}) ({Zoom}%)\n({Tag status}) ({Rating}) ({Color label}) ");

// Older stores had one quality switch and one filter for both zoom directions.
void readOlderZoomFilters(QSettings& store, ViewSettings& v) {
    // With both keys missing this gives 1 and 0, hence outZoomFilter 0 and inZoomFilter -1, the
    // same pair as the defaults in the table.
    const int quality = store.value(QStringLiteral("zoomQuality"), 1).toInt();
    const int filter = store.value(QStringLiteral("resizeFilter"), 0).toInt();
    // The quality value picks the direction the one filter goes to. With filter 4, quality 1 gives
    // out 4 and in -1, quality 2 gives out -1 and in 4, and quality 3 gives out 0 and in 4. Any
    // other quality gives -1 for both.
    v.outZoomFilter = quality == 1 ? filter : quality == 3 ? 0 : -1;
    v.inZoomFilter = quality == 2 || quality == 3 ? filter : -1;
}

}  // namespace

// The keys of group "Viewer", in reading order.
const std::vector<SettingsRow<ViewSettings>>& viewSettingsRows() {
    using V = ViewSettings;
    // Built once, at the first call. A new option needs its member in ViewSettings, of a type the
    // variant SettingsRow::Member lists, and one row here; load then reads it without further
    // code. The form decides how the value is kept: audioVolume is a double stored as a whole
    // number, so 72.6 is written as 72, and the two checker colours may carry a fourth part for
    // alpha, which the other colours may not.
    static const std::vector<SettingsRow<V>> rows = {
        {"useCustomFilter", &V::useCustomFilter, true},
        {"viewFilter", &V::viewFilter, 0xFFFF},
        {"readAhead", &V::readAhead, true},
        {"cacheBehind", &V::cacheBehind, true},
        {"loop", &V::loop, false},
        {"slideDelay", &V::slideDelay, 2000},
        {"slideDir", &V::slideDir, 0},
        {"adjustZoomDpi", &V::adjustZoomDpi, true},
        {"ratio", &V::ratio, 0},
        {"useAnimation", &V::useAnimation, true},
        {"fit", &V::fit, 1},
        {"fullscreenFit", &V::fullscreenFit, 1},
        {"defaultFit", &V::defaultFit, -1},
        {"defaultFullscreenFit", &V::defaultFullscreenFit, -1},
        {"resetFit", &V::resetFit, true},
        {"resetXY", &V::resetXY, false},
        {"scrollbarValue", &V::scrollbarValue, 20},
        {"autoPlay", &V::autoPlay, false},
        {"loopVideo", &V::loopVideo, false},
        {"audioCompanion", &V::audioCompanion, false},
        {"hideScrollbar", &V::hideScrollbar, true},
        {"useGamma", &V::useGamma, false},
        {"gamma", &V::gamma, 1.2},
        {"useSharpen", &V::useSharpen, false},
        {"sharpen", &V::sharpen, 50},
        {"highlightSelection", &V::highlightSelection, true},
        {"selectionGrid", &V::selectionGrid, 1},
        {"cropType", &V::cropType, -1},
        {"useZoom", &V::useZoom, false},
        {"zoomFixed", &V::zoomFixed, 10},
        {"zoomRelative", &V::zoomRelative, 1.414213562},
        {"lKeyLR", &V::lKeyLR, 1},
        {"lKeyUD", &V::lKeyUD, 0},
        {"spaceKey", &V::spaceKey, 0},
        {"lButtonAction", &V::lButtonAction, 1},
        {"lButtonCtrlAction", &V::lButtonCtrlAction, 0},
        {"lButtonAltAction", &V::lButtonAltAction, -1},
        {"lButtonShiftAction", &V::lButtonShiftAction, 4},
        {"mButtonAction", &V::mButtonAction, 2},
        {"rButtonAction", &V::rButtonAction, 0},
        {"rButtonCtrlAction", &V::rButtonCtrlAction, -1},
        {"rButtonAltAction", &V::rButtonAltAction, -1},
        {"rButtonShiftAction", &V::rButtonShiftAction, -1},
        {"wheelAction", &V::wheelAction, 0},
        {"wheelCtrlAction", &V::wheelCtrlAction, 2},
        {"wheelAltAction", &V::wheelAltAction, 1},
        {"wheelShiftAction", &V::wheelShiftAction, 3},
        {"keyScrollSpeed", &V::keyScrollSpeed, 64},
        // Stores before 1.4.5 hold the older pair instead (readOlderZoomFilters).
        {"outZoomFilter", &V::outZoomFilter, 0},
        {"inZoomFilter", &V::inZoomFilter, -1},
        {"backColor", &V::backColor, QColor(QStringLiteral("#F1F1F1")), SettingsForm::ColourText},
        {"useChecker", &V::useChecker, true},
        {"checkerColor1", &V::checkerColor1, QColor(QStringLiteral("#FFFFFF")), SettingsForm::ColourTextAlpha},
        {"checkerColor2", &V::checkerColor2, QColor(QStringLiteral("#F0F0F0")), SettingsForm::ColourTextAlpha},
        {"checkBoardSize", &V::checkBoardSize, 8},
        {"fullBackColor", &V::fullBackColor, QColor(QStringLiteral("#F1F1F1")), SettingsForm::ColourText},
        {"full2Monitor", &V::full2Monitor, false},
        {"full2HideTB", &V::full2HideTB, true},
        {"full2HideSB", &V::full2HideSB, true},
        {"fullFloatView", &V::fullFloatView, true},
        {"fullHideMouse", &V::fullHideMouse, true},
        {"useBorderLine", &V::useBorderLine, false},
        {"borderLineColor", &V::borderLineColor, QColor(QStringLiteral("#000000")), SettingsForm::ColourText},
        {"infoTemplate", &V::infoTemplate, kInfoTemplate},
        {"infoHTMLTags", &V::infoHTMLTags, true},
        {"infoStretch", &V::infoStretch, false},
        {"titleTemplate", &V::titleTemplate, QStringLiteral("{Filename With Ext}")},
        {"infoColor", &V::infoColor, QColor(QStringLiteral("#FFFFFF")), SettingsForm::ColourText},
        {"infoBackColor", &V::infoBackColor, QColor(QStringLiteral("#000000")), SettingsForm::ColourText},
        {"infoOpacity", &V::infoOpacity, 50},
        {"infoFont", &V::infoFont, QVariant()},
        {"infoPosition", &V::infoPosition, 0},
        {"infoOnlyFullscreen", &V::infoOnlyFullscreen, true},
        {"pasteKeepRatio", &V::pasteKeepRatio, false},
        {"pasteOldMethod", &V::pasteOldMethod, false},
        {"defaultFormat", &V::defaultFormat, QByteArrayLiteral("jpeg")},
        {"saveFolder", &V::saveFolder, QString()},
        {"saveUseOrg", &V::saveUseOrg, true},
        {"saveasUseFormat", &V::saveasUseFormat, true},
        {"saveCopy", &V::saveCopy, false},
        {"iconSnapshot", &V::iconSnapshot, false},
        {"usePan", &V::usePan, true},
        {"showRating", &V::showRating, true},
        {"histoState", &V::histoState, QByteArray()},
        {"panSize", &V::panSize, QSize(90, 90)},
        {"usePlaybar", &V::usePlaybar, true},
        {"useInfo", &V::useInfo, true},
        {"multipleView", &V::multipleView, false},
        {"maxViewTab", &V::maxViewTab, 99},
        {"hideTab1", &V::hideTab1, false},
        {"prevSize", &V::prevSize, QSize(160, 120)},
        {"lockZoom", &V::lockZoom, false},
        {"lockZoomFlag", &V::lockZoomFlag, true},
        {"videoPlaybar", &V::videoPlaybar, true},
        {"audioVolume", &V::audioVolume, 100, SettingsForm::Whole},
        {"hdpiPixel", &V::hdpiPixel, false},
        {"statusBar", &V::statusBar, true},
        {"toolBar", &V::toolBar, true},
        {"showRegion", &V::showRegion, false},
        {"printSizeUnit", &V::printSizeUnit, 0},
        {"maxCharsFilename", &V::maxCharsFilename, 32},
        {"clearColor", &V::clearColor, QColor(QStringLiteral("#000000")), SettingsForm::ColourText},
        {"savedSelection", &V::savedSelection, QRect()},
        {"statusBarFlags", &V::statusBarFlags, 43},
        {"statusBarDate", &V::statusBarDate, 1},
        {"statusLeftInfo", &V::statusLeftInfo, false},
        {"autoHidePanelWidth", &V::autoHidePanelWidth, 320},
        {"autoHidePanelFlags", &V::autoHidePanelFlags, 0xFFFF},
        {"dirtyWhenDisappear", &V::dirtyWhenDisappear, false},
        {"delayedNav", &V::delayedNav, false},
        {"scanFiles", &V::scanFiles, true},
        {"shadowClipping", &V::shadowClipping, 0},
        {"highlightClipping", &V::highlightClipping, 255},
        {"shadowColor", &V::shadowColor, QColor(QStringLiteral("#0000FF")), SettingsForm::ColourText},
        {"highlightColor", &V::highlightColor, QColor(QStringLiteral("#FFAC1C")), SettingsForm::ColourText},
        {"showClipping", &V::showClipping, false},
        {"clippingMode", &V::clippingMode, 3},
    };
    // The vector is static, so row pointers that settingsRowOf takes from it stay valid while the
    // program runs.
    return rows;
}

ViewSettings& ViewSettings::instance() {
    // Made at the first call, and the language lets only one thread construct it. Until load has
    // run it holds the members' initial values, not the table's fallbacks. Later access to the
    // members has no lock, so threads that share the record must order their reads and writes
    // themselves.
    static ViewSettings settings;
    return settings;
}

void ViewSettings::load(QSettings& store, const AppSettings& general) {
    // The group opens below any group the store already has open, so callers pass the store at the
    // level that holds "Viewer".
    store.beginGroup(QStringLiteral("Viewer"));
    // No starting record is passed, so a missing key reads as its row's fallback and not as the
    // member's present value: a second load from an emptier store sets options back to their
    // defaults.
    readSettingsRows(store, viewSettingsRows(), *this);
    // Must follow the rows, which would set the bits again. It also applies to the default: with
    // the key missing, viewFilter first reads as 0xFFFF and then loses these bits, while the
    // others stay.
    if (!general.isVersionAtLeast("1.6.0")) viewFilter &= ~kViewFilterSince160;
    // Action 3 moved: 5 for the left button, 6 for the others.
    for (int32_t* action : {&lButtonAction, &lButtonCtrlAction, &lButtonAltAction, &lButtonShiftAction})
        if (*action == 3) *action = 5;
    // Neither loop tests the version, so a 3 in these members never survives a load: a stored 3
    // becomes 6 for rButtonAction and 5 for lButtonAction. None of the button defaults is 3, so
    // they pass unchanged. The wheel actions are left out on purpose of their own numbering:
    // wheelShiftAction has 3 as its default and keeps it.
    for (int32_t* action : {&mButtonAction, &rButtonAction, &rButtonCtrlAction, &rButtonAltAction, &rButtonShiftAction})
        if (*action == 3) *action = 6;
    // Comes after the rows because it replaces both filters they have just set, and before
    // endGroup because the older keys are looked up in the same group.
    if (!general.isVersionAtLeast("1.4.5")) readOlderZoomFilters(store, *this);
    store.endGroup();
}
