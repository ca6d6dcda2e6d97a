#include "app/ui/settings/writesettings.h"

#include <QHBoxLayout>
#include <QMap>
#include <QTabBar>
#include <QTabWidget>

#include "app/core/formatoptions.h"
#include "app/core/knownformats.h"
#include "app/ui/settings/writepanels.h"
#include "lib/core/format_table.h"
#include "ui_writesettingswidget.h"

namespace {

QMap<int, WritePanelFactory>& factories() {
    static QMap<int, WritePanelFactory> table;
    return table;
}

// Tab order; a null registry name means the tab is always offered.
struct TabRow {
    int knownId;
    const char* label;
    const char* needs;
};
const TabRow kTabs[] = {
    {KnownAvif, "AVIF", "avif"},   {KnownBmp, "BMP", nullptr},       {KnownGif, "GIF", nullptr},
    {KnownHeic, "HEIC", "heic"},   {KnownJpeg, "JPEG", nullptr},     {KnownJp2, "JPEG-2000", "jp2"},
    {KnownJpegXl, "JPEG-XL", "jpegxl"}, {KnownJxr, "JPEG-XR", nullptr}, {KnownPcx, "PCX", nullptr},
    {KnownPdf, "PDF", nullptr},    {KnownPng, "PNG", nullptr},       {KnownTga, "TGA", nullptr},
    {KnownTiff, "TIFF", nullptr},  {KnownWebp, "WebP", "webp"},
};

// The formats with a panel; guetzli and jpegli use the JPEG panel.
const int kPanelIds[] = {KnownAvif, KnownBmp,  KnownGif, KnownHeic, KnownJpeg, KnownGuetzli, KnownJpegli, KnownJp2,
                         KnownJpegXl, KnownJxr, KnownPcx, KnownPdf, KnownPng, KnownTga, KnownTiff, KnownWebp};

// A format the registry lacks (-1) matches no index: it must not lend its
// panel to whichever format holds index 0.
int indexOfKnown(int id) { return knownFormatIndex(id); }

DlgWriteSettingsPanel* createPanel(int knownId, bool plainJpeg) {
    registerStandardWritePanels();
    const WritePanelFactory factory = factories().value(knownId, nullptr);
    return factory ? factory(plainJpeg) : nullptr;
}

}  // namespace

DlgWriteSettingsPanel::DlgWriteSettingsPanel(int knownFormatId, QWidget* parent)
    : QWidget(parent), formatIndex(knownFormatIndex(knownFormatId)) {}

void registerWritePanel(int knownFormatId, WritePanelFactory factory) { factories()[knownFormatId] = factory; }

bool hasRegisteredWritePanel(int knownFormatId) { return factories().contains(knownFormatId); }

bool hasWriteSettingsPanel(int formatIndex) {
    if (formatIndex == -1) return false;
    for (int id : kPanelIds)
        if (indexOfKnown(id) == formatIndex) return true;
    return false;
}

WriteSettingsWidget::WriteSettingsWidget(QWidget* parent) : QWidget(parent), ui(new Ui::WriteSettingsWidget) {
    ui->setupUi(this);
}

WriteSettingsWidget::~WriteSettingsWidget() = default;

void WriteSettingsWidget::buildTabs(int formatIndex, bool scrollButtons) {
    showsAllFormats = formatIndex == -1;
    auto* layout = new QHBoxLayout(ui->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    if (showsAllFormats) {
        auto* tabs = new QTabWidget(ui->widget);
        tabs->setObjectName(QStringLiteral("tabWidget"));
        layout->addWidget(tabs);
        for (const TabRow& row : kTabs) {
            if (row.needs && !formatExists(row.needs)) continue;
            DlgWriteSettingsPanel* panel = createPanel(row.knownId, true);
            if (!panel) continue;
            panelList.append(panel);
            tabs->addTab(panel, QString::fromLatin1(row.label));
        }
        tabs->tabBar()->setUsesScrollButtons(scrollButtons);
    } else {
        for (int id : kPanelIds) {
            if (indexOfKnown(id) != formatIndex) continue;
            DlgWriteSettingsPanel* panel = createPanel(id == KnownGuetzli || id == KnownJpegli ? KnownJpeg : id,
                                                       id != KnownGuetzli && id != KnownJpegli);
            if (panel) {
                if (panel->layout()) panel->layout()->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(panel);
                panelList.append(panel);
            }
            break;
        }
    }
    // The keep switches belong to the output options: never shown here.
    for (QWidget* box : {static_cast<QWidget*>(ui->cbEXIF), static_cast<QWidget*>(ui->cbIPTC),
                         static_cast<QWidget*>(ui->cbXMP), static_cast<QWidget*>(ui->cbICC)})
        box->hide();
}

void WriteSettingsWidget::setOptions(const WriteOptions& options) {
    ui->cbEXIF->setChecked(options.keepEXIF);
    ui->cbIPTC->setChecked(options.keepIPTC);
    ui->cbXMP->setChecked(options.keepXMP);
    ui->cbICC->setChecked(options.keepICC);
    for (DlgWriteSettingsPanel* panel : panelList) panel->setOptions(options);
}

void WriteSettingsWidget::getOptions(WriteOptions& options) {
    for (DlgWriteSettingsPanel* panel : panelList) panel->getOptions(options);
    options.keepEXIF = ui->cbEXIF->isChecked();
    options.keepIPTC = ui->cbIPTC->isChecked();
    options.keepXMP = ui->cbXMP->isChecked();
    options.keepICC = ui->cbICC->isChecked();
}
