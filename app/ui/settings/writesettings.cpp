/*
 * Builds the editor panels for a format's write options and moves a WriteOptions record through
 * them. buildTabs must run before setOptions and getOptions, since both walk the panelList it
 * fills. The keep switches stay hidden yet still carry their values from setOptions to getOptions,
 * so a round trip returns them unchanged.
 */
#include "app/ui/settings/writesettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMap>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"
#include "app/ui/settings/writepanels.h"
#include "lib/core/format_table.h"
#include "ui_writesettingswidget.h"

namespace {

DlgWriteSettingsPanel* createPanel(int knownId, bool plainJpeg) {
    // Registration comes first so that the lookup below can find the standard panels; an id
    // without a factory gives null, which callers must check.
    registerStandardWritePanels();
    const WritePanelFactory factory = registeredWritePanel(knownId);
    return factory ? factory(plainJpeg) : nullptr;
}

}  // namespace

bool hasWriteSettingsPanel(int formatIndex) { return writePanelOf(formatIndex) >= 0; }

WriteSettingsWidget::WriteSettingsWidget(QWidget* parent) : QWidget(parent), ui(new Ui::WriteSettingsWidget) {
    ui->setupUi(this);
}

WriteSettingsWidget::~WriteSettingsWidget() = default;

// Call this once per widget: panelList is only appended to, and ui->widget can take only one
// layout.
void WriteSettingsWidget::buildTabs(int formatIndex, bool scrollButtons) {
    showsAllFormats = formatIndex == -1;
    auto* layout = new QHBoxLayout(ui->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    if (showsAllFormats) {
        auto* tabs = new QTabWidget(ui->widget);
        tabs->setObjectName(QStringLiteral("tabWidget"));
        layout->addWidget(tabs);
        for (const StandardWritePanel& row : standardWritePanels()) {
            // A row tied to a format the library lacks gets no tab.
            if (row.needs && !formatExists(row.needs)) continue;
            DlgWriteSettingsPanel* panel = createPanel(row.knownId, true);
            if (!panel) continue;
            panelList.append(panel);
            tabs->addTab(panel, row.label);
        }
        tabs->tabBar()->setUsesScrollButtons(scrollButtons);
    } else {
        // Formats that share a panel (jpegli and guetzli JPEG's) see it as not their plain writer's.
        const int panelId = writePanelOf(formatIndex);
        // The second argument is true only when formatIndex is the very index that panelId's known
        // format resolves to; another format borrowing the panel passes false.
        DlgWriteSettingsPanel* panel = panelId >= 0 ? createPanel(panelId, knownFormatIndex(panelId) == formatIndex) : nullptr;
        if (panel) {
            if (panel->layout()) panel->layout()->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(panel);
            panelList.append(panel);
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
    // Written after the panels, so the boxes have the last word on the four keep fields.
    options.keepEXIF = ui->cbEXIF->isChecked();
    options.keepIPTC = ui->cbIPTC->isChecked();
    options.keepXMP = ui->cbXMP->isChecked();
    options.keepICC = ui->cbICC->isChecked();
}
