/*
 * Builds a tab per available format family and passes read options through all the panels.
 * buildTabs has to come first: until then panelList is empty, and setOptions and getOptions handle
 * the error switch alone. The panels are owned by the Qt widget tree, and panelList only points to
 * them.
 */
#include "app/ui/settings/readsettings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QTabBar>
#include <QTabWidget>

#include "app/core/settings/formatoptions.h"
#include "app/ui/settings/readpanels.h"
#include "lib/core/format_table.h"
#include "ui_readsettingswidget.h"

ReadSettingsWidget::ReadSettingsWidget(QWidget* parent) : QWidget(parent), ui(new Ui::ReadSettingsWidget) {
    ui->setupUi(this);
}

ReadSettingsWidget::~ReadSettingsWidget() = default;

void ReadSettingsWidget::buildTabs(bool scrollButtons) {
    auto* layout = new QHBoxLayout(ui->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(ui->widget);
    tabs->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(tabs);
    auto add = [&](DlgReadSettingsPanel* panel, const QString& label) {
        panelList.append(panel);
        tabs->addTab(panel, label);
    };
    add(new DlgReadJPEG, QStringLiteral("JPEG"));
    add(new DlgReadCRaw, tr("Camera RAW"));
    // A format without a tab keeps its values in getOptions, since no panel writes them.
    if (formatExists("fits")) add(new DlgReadFITS, QStringLiteral("FITS"));
    add(new DlgReadHDRI, QStringLiteral("HDRI"));
    add(new DlgReadOpenEXR, QStringLiteral("OpenEXR"));
    if (formatExists("pcd")) add(new DlgReadPCD, QStringLiteral("PCD"));
    if (formatExists("pdf")) add(new DlgReadPDF, QStringLiteral("PS/PDF"));
    add(new DlgReadPSD, QStringLiteral("PSD"));
    auto* raw = new DlgReadRaw;
    add(raw, QStringLiteral("RAW"));
    // The panel's ui is private, so the boxes are found by the object names given in the form;
    // renaming them there breaks these connections.
    auto* bits = raw->findChild<QComboBox*>(QStringLiteral("cbBits"));
    auto* type = raw->findChild<QComboBox*>(QStringLiteral("cbType"));
    connect(bits, qOverload<int>(&QComboBox::currentIndexChanged), raw, &DlgReadRaw::onBitsChanged);
    connect(type, qOverload<int>(&QComboBox::currentIndexChanged), raw, &DlgReadRaw::onTypeChanged);
    tabs->tabBar()->setUsesScrollButtons(scrollButtons);
}

void ReadSettingsWidget::setOptions(const FormatOptions& options) {
    for (DlgReadSettingsPanel* panel : panelList) panel->setOptions(options.read);
    ui->cbIgnoreErrors->setChecked(options.read.noReadError);
}

void ReadSettingsWidget::getOptions(FormatOptions& options) {
    // Each panel writes its own fields of the same ReadOptions, so their order does not matter.
    for (DlgReadSettingsPanel* panel : panelList) panel->getOptions(options.read);
    options.read.noReadError = ui->cbIgnoreErrors->isChecked();
}
