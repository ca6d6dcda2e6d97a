#pragma once
// The panels of the actions that put something onto the picture: Text,
// Watermark, QR Code and Add mask, with the mask picker of the add-on folder.
#include <QWidgetAction>

#include "app/core/settings/formatoptions.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertmask.h"
#include "ui_dlgconvertqrcode.h"
#include "ui_dlgconverttext.h"
#include "ui_dlgconvertwatermark.h"

class QListWidget;

// "text" (placeholders allowed), placement, font, colours and the optional
// border, fill, outline and shadow: 32 keys.
class DlgConvertText : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertText(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertTextClass ui;

public slots:
    void onPlaceholderButton();
    void onBorderToggled(bool on);
    void onFillToggled(bool on);
    void onOutlineToggled(bool on);
    void onShadowToggled(bool on);
    void onSizeUnitChanged(int unit);
};

// "filename", "opacity", "no_alpha", "position", "delta_x", "delta_y", "perc",
// "size" (0 fit, 1 tile, 2 stretch, 3 proportional), "perc_mode". Reading the
// parameters also stores the file history under "Watermark/history".
class DlgConvertWatermark : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertWatermark(const PanelSettings& settings, QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertWatermarkClass ui;

private:
    PanelSettings panelSettings;
};

// "text" (placeholders allowed), "position", "marginX", "marginY", "scale", "border".
class DlgConvertQRcode : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertQRcode(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;
    // Appends the web-map link of the picture's GPS position to the text.
    void appendMapLink();

    Ui_DlgConvertQRcode ui;
};

// The mask picker: a grid of thumbnails of the masks in the add-on folder,
// built anew each time the menu asks for the widget.
class MaskAction : public QWidgetAction {
    Q_OBJECT
public:
    // The thumbnails load with the read options that readOptions answers.
    MaskAction(std::function<ReadOptions()> readOptions, QObject* parent);
    // The path of the first selected thumbnail; empty when none is selected.
    QString selectedFile() const;

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    std::function<ReadOptions()> readOptions;
    QListWidget* list = nullptr;  // of the widget made last; the menu owns it
};

// "filename", "color", "opacity", "blur", "stretch" (false: tile), "usealpha".
class DlgConvertMask : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertMask(const PanelSettings& settings = PanelSettings(), QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;
    // Shows the named mask fitted to the preview; an empty name clears it and
    // a file that does not load leaves the preview as it was.
    void updateMaskPreview();

    // The picker's menu and its MaskAction are the panel's children.
    Ui_DlgConvertMaskClass ui;

private:
    void onBrowse();
    void onMaskChosen(QAction* action);
    // The read options the masks show with.
    ReadOptions readOptions() const;

    PanelSettings panelSettings;
};

void registerTextPanels(const PanelSettings& settings);
