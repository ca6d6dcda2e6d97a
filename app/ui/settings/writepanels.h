#pragma once
// The write option panels, one per output format with options. Each joins
// the write settings widget's registry through registerStandardWritePanels.
#include <memory>

#include "app/ui/settings/writesettings.h"

namespace Ui {
class DlgWriteJPEGClass;
class DlgWriteJPEGXLClass;
class DlgWriteJpegXR;
class DlgWriteJP2KClass;
class DlgWriteWebPClass;
class DlgWriteAvif;
class DlgWriteHeic;
class DlgWritePNGClass;
class DlgWriteTIFFClass;
class DlgWritePDFClass;
class DlgWriteBMPClass;
class DlgWriteGIFClass;
class DlgWritePCXClass;
class DlgWriteTGAClass;
}  // namespace Ui

// Registers every panel whose format has no panel registered yet.
void registerStandardWritePanels();

#define BRIMSEL_WRITE_PANEL(Name, Form)                        \
    class Name : public DlgWriteSettingsPanel {                \
    public:                                                    \
        explicit Name(QWidget* parent = nullptr);              \
        ~Name() override;                                      \
        void setOptions(const WriteOptions& options) override; \
        void getOptions(WriteOptions& options) override;       \
                                                               \
    private:                                                   \
        std::unique_ptr<Ui::Form> ui;                          \
    };

BRIMSEL_WRITE_PANEL(DlgWriteJPEGXL, DlgWriteJPEGXLClass)
BRIMSEL_WRITE_PANEL(DlgWriteJpegXR, DlgWriteJpegXR)
BRIMSEL_WRITE_PANEL(DlgWriteWebP, DlgWriteWebPClass)
BRIMSEL_WRITE_PANEL(DlgWriteAvif, DlgWriteAvif)
BRIMSEL_WRITE_PANEL(DlgWriteHeic, DlgWriteHeic)
BRIMSEL_WRITE_PANEL(DlgWritePNG, DlgWritePNGClass)
BRIMSEL_WRITE_PANEL(DlgWriteTIFF, DlgWriteTIFFClass)
BRIMSEL_WRITE_PANEL(DlgWritePDF, DlgWritePDFClass)
BRIMSEL_WRITE_PANEL(DlgWriteBMP, DlgWriteBMPClass)
BRIMSEL_WRITE_PANEL(DlgWriteGIF, DlgWriteGIFClass)
BRIMSEL_WRITE_PANEL(DlgWritePCX, DlgWritePCXClass)
BRIMSEL_WRITE_PANEL(DlgWriteTGA, DlgWriteTGAClass)
#undef BRIMSEL_WRITE_PANEL

// JPEG 2000: lossless, or one of three lossy modes with its own value.
class DlgWriteJP2K : public DlgWriteSettingsPanel {
public:
    explicit DlgWriteJP2K(QWidget* parent = nullptr);
    ~DlgWriteJP2K() override;
    void setOptions(const WriteOptions& options) override;
    void getOptions(WriteOptions& options) override;

private:
    // Enables the value of the checked mode only.
    void updateEnabled();
    std::unique_ptr<Ui::DlgWriteJP2KClass> ui;
};

// JPEG, also for the jpegli and guetzli writers (plainJpeg false): those
// hide the jpegli and estimated-quality switches and always offer XYB.
class DlgWriteJPEG : public DlgWriteSettingsPanel {
public:
    DlgWriteJPEG(bool plainJpeg, QWidget* parent = nullptr);
    ~DlgWriteJPEG() override;
    void setOptions(const WriteOptions& options) override;
    void getOptions(WriteOptions& options) override;

private:
    std::unique_ptr<Ui::DlgWriteJPEGClass> ui;
    bool plainJpeg;
};
