#pragma once
// The image viewer's options (settings group "Viewer"), read once at start-up
// and only read afterwards. The thumbnail loader and delegate read a few of
// them; the reader keeps every option of the group.
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QVariant>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class AppSettings;
class QSettings;

template <class Record>
struct SettingsRow;

struct ViewSettings {
    // The bit of viewFilter that stores written before 1.6.0 must not set.
    static constexpr int32_t kViewFilterSince160 = 0x10;

    static ViewSettings& instance();
    // Reads the group "Viewer"; general knows the version the store was
    // last written by (older stores lack some keys).
    void load(QSettings& store, const AppSettings& general);

    bool useCustomFilter{};
    int32_t viewFilter{};
    bool readAhead{};
    bool cacheBehind{};
    bool loop{};
    int32_t slideDelay{};
    int32_t slideDir{};
    bool adjustZoomDpi{};
    int32_t ratio{};
    bool useAnimation{};
    int32_t fit{};
    int32_t fullscreenFit{};
    int32_t defaultFit{};
    int32_t defaultFullscreenFit{};
    bool resetFit{};
    bool resetXY{};
    int32_t scrollbarValue{};
    bool autoPlay{};
    bool loopVideo{};
    bool audioCompanion{};
    bool hideScrollbar{};
    bool useGamma{};
    double gamma{};
    bool useSharpen{};
    int32_t sharpen{};
    bool highlightSelection{};
    int32_t selectionGrid{};
    int32_t cropType{};
    bool useZoom{};
    int32_t zoomFixed{};
    double zoomRelative{};
    int32_t lKeyLR{};
    int32_t lKeyUD{};
    int32_t spaceKey{};
    int32_t lButtonAction{};
    int32_t lButtonCtrlAction{};
    int32_t lButtonAltAction{};
    int32_t lButtonShiftAction{};
    int32_t mButtonAction{};
    int32_t rButtonAction{};
    int32_t rButtonCtrlAction{};
    int32_t rButtonAltAction{};
    int32_t rButtonShiftAction{};
    int32_t wheelAction{};
    int32_t wheelCtrlAction{};
    int32_t wheelAltAction{};
    int32_t wheelShiftAction{};
    int32_t keyScrollSpeed{};
    int32_t outZoomFilter{};
    int32_t inZoomFilter{};
    QColor backColor;
    bool useChecker{};
    QColor checkerColor1;
    QColor checkerColor2;
    int32_t checkBoardSize{};
    QColor fullBackColor;
    bool full2Monitor{};
    bool full2HideTB{};
    bool full2HideSB{};
    bool fullFloatView{};
    bool fullHideMouse{};
    bool useBorderLine{};
    QColor borderLineColor;
    QString infoTemplate;
    bool infoHTMLTags{};
    bool infoStretch{};
    QString titleTemplate;
    QColor infoColor;
    QColor infoBackColor;
    int32_t infoOpacity{};
    // As the store holds it (a font, or none: the application's font); kept
    // unmade, since making a font sets up the system's font configuration.
    QVariant infoFont;
    int32_t infoPosition{};
    bool infoOnlyFullscreen{};
    bool pasteKeepRatio{};
    bool pasteOldMethod{};
    QByteArray defaultFormat;
    QString saveFolder;
    bool saveUseOrg{};
    bool saveasUseFormat{};
    bool saveCopy{};
    bool iconSnapshot{};
    bool usePan{};
    bool showRating{};
    QByteArray histoState;
    QSize panSize;
    bool usePlaybar{};
    bool useInfo{};
    bool multipleView{};
    int32_t maxViewTab{};
    bool hideTab1{};
    QSize prevSize;
    bool lockZoom{};
    bool lockZoomFlag{};
    bool videoPlaybar{};
    double audioVolume{};
    bool hdpiPixel{};
    bool statusBar{};
    bool toolBar{};
    bool showRegion{};
    int32_t printSizeUnit{};
    int32_t maxCharsFilename{};
    QColor clearColor;
    QRect savedSelection;
    int32_t statusBarFlags{};
    int32_t statusBarDate{};
    bool statusLeftInfo{};
    int32_t autoHidePanelWidth{};
    int32_t autoHidePanelFlags{};
    bool dirtyWhenDisappear{};
    bool delayedNav{};
    bool scanFiles{};
    int32_t shadowClipping{};
    int32_t highlightClipping{};
    QColor shadowColor;
    QColor highlightColor;
    bool showClipping{};
    int32_t clippingMode{};
};

// The keys of group "Viewer" with their members and defaults, for load and
// for tests.
const std::vector<SettingsRow<ViewSettings>>& viewSettingsRows();
