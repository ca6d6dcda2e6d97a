#pragma once
// The write option panels, one per output format with options. Their
// controls come from the option list; the code here adds what a form leaves
// to code (list items, linked controls, enabling) and registers each panel.
#include <QString>

#include <memory>
#include <vector>

#include "app/ui/settings/writepanel.h"

namespace Ui {
class DlgWriteAvif;
class DlgWriteBMPClass;
class DlgWriteGIFClass;
class DlgWriteHeic;
class DlgWriteJP2KClass;
class DlgWriteJPEGClass;
class DlgWriteJPEGXLClass;
class DlgWriteJpegXR;
class DlgWritePCXClass;
class DlgWritePDFClass;
class DlgWritePNGClass;
class DlgWriteRawClass;
class DlgWriteTGAClass;
class DlgWriteTIFFClass;
class DlgWriteWebPClass;
}  // namespace Ui

// A panel that holds its form and nothing else: the option list shows and
// stores its fields.
#define BRIMSEL_WRITE_PANEL(Name, Form)                   \
    class Name : public DlgWriteSettingsPanel {           \
    public:                                               \
        explicit Name(QWidget* parent = nullptr);         \
        ~Name() override;                                 \
                                                          \
    private:                                              \
        std::unique_ptr<Ui::Form> ui;                     \
    };

BRIMSEL_WRITE_PANEL(DlgWriteAvif, DlgWriteAvif)
BRIMSEL_WRITE_PANEL(DlgWriteBMP, DlgWriteBMPClass)
BRIMSEL_WRITE_PANEL(DlgWriteGIF, DlgWriteGIFClass)
BRIMSEL_WRITE_PANEL(DlgWriteHeic, DlgWriteHeic)
BRIMSEL_WRITE_PANEL(DlgWriteJPEGXL, DlgWriteJPEGXLClass)
BRIMSEL_WRITE_PANEL(DlgWriteJpegXR, DlgWriteJpegXR)
BRIMSEL_WRITE_PANEL(DlgWritePCX, DlgWritePCXClass)
BRIMSEL_WRITE_PANEL(DlgWritePDF, DlgWritePDFClass)
BRIMSEL_WRITE_PANEL(DlgWritePNG, DlgWritePNGClass)
// Raw rows: the header size, the channel order and the plane mode.
BRIMSEL_WRITE_PANEL(DlgWriteRaw, DlgWriteRawClass)
BRIMSEL_WRITE_PANEL(DlgWriteTGA, DlgWriteTGAClass)
BRIMSEL_WRITE_PANEL(DlgWriteTIFF, DlgWriteTIFFClass)
BRIMSEL_WRITE_PANEL(DlgWriteWebP, DlgWriteWebPClass)
#undef BRIMSEL_WRITE_PANEL

// JPEG, also for the jpegli and guetzli writers (plainJpeg false), which
// always offer XYB and have neither the jpegli nor the estimated-quality
// switch. Its format is always "jpeg".
class DlgWriteJPEG : public DlgWriteSettingsPanel {
public:
    explicit DlgWriteJPEG(bool plainJpeg, QWidget* parent = nullptr);
    ~DlgWriteJPEG() override;
    // Also hands the estimated-quality switch to the loaders.
    void getOptions(WriteOptions& options) override;

private:
    std::unique_ptr<Ui::DlgWriteJPEGClass> ui;
};

// JPEG 2000: lossless, or one of three lossy modes with its own value.
class DlgWriteJP2K : public DlgWriteSettingsPanel {
public:
    explicit DlgWriteJP2K(QWidget* parent = nullptr);
    ~DlgWriteJP2K() override;

private:
    // Enables the value of the checked mode only.
    void updateEnabled();

    std::unique_ptr<Ui::DlgWriteJP2KClass> ui;
};

// A standard panel: its format, its tab's label and the registry name its
// tab needs (null: the tab is always offered; the standard panels name their
// format's own).
struct StandardWritePanel {
    int knownId;
    QString label;
    const char* needs;
    WritePanelFactory factory;
};
// The standard panels in tab order.
const std::vector<StandardWritePanel>& standardWritePanels();

// Registers every standard panel whose format has no panel registered yet.
void registerStandardWritePanels();
