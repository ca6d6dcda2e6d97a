/*
 * Declares the read option panels, which share the setOptions and getOptions interface of
 * DlgReadSettingsPanel so that ReadSettingsWidget can treat them alike. A macro writes the classes
 * that differ in name alone; the raw panel is written out because its lists and switches depend on
 * one another.
 */
#pragma once
// The read option panels, one per format family.
#include <memory>

#include "app/ui/settings/readpanel.h"

namespace Ui {
// Forward declarations are enough for the unique_ptr members, as long as constructors and
// destructors are defined where the generated ui headers are included.
class DlgReadJPEG;
class DlgReadFITS;
class DlgReadHDRI;
class DlgReadOpenEXR;
class DlgReadPCD;
class DlgReadPSD;
class DlgReadCRaw;
class DlgReadPDF;
class DlgReadRaw;
}  // namespace Ui

#define BRIMSEL_READ_PANEL(Name)                             \
    class Name : public DlgReadSettingsPanel {               \
    public:                                                  \
        explicit Name(QWidget* parent = nullptr);            \
        ~Name() override;                                    \
        void setOptions(const ReadOptions& options) override; \
        void getOptions(ReadOptions& options) override;      \
                                                             \
    private:                                                 \
        std::unique_ptr<Ui::Name> ui;                        \
    };

BRIMSEL_READ_PANEL(DlgReadJPEG)
BRIMSEL_READ_PANEL(DlgReadFITS)
BRIMSEL_READ_PANEL(DlgReadHDRI)
BRIMSEL_READ_PANEL(DlgReadOpenEXR)
BRIMSEL_READ_PANEL(DlgReadPCD)
BRIMSEL_READ_PANEL(DlgReadPSD)
BRIMSEL_READ_PANEL(DlgReadCRaw)
BRIMSEL_READ_PANEL(DlgReadPDF)
#undef BRIMSEL_READ_PANEL

// Headerless raw data: the channel types on offer follow the bit depth, and
// the layout switches follow the channel type.
class DlgReadRaw : public DlgReadSettingsPanel {
public:
    explicit DlgReadRaw(QWidget* parent = nullptr);
    ~DlgReadRaw() override;
    void setOptions(const ReadOptions& options) override;
    void getOptions(ReadOptions& options) override;

    // Public because ReadSettingsWidget connects the combo boxes to these two from outside.
    void onBitsChanged(int index);
    void onTypeChanged(int index);

private:
    std::unique_ptr<Ui::DlgReadRaw> ui;
};
