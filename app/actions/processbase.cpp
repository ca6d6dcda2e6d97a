#include "app/actions/processbase.h"

#include <QHash>

#include "app/actions/commandargs.h"

namespace {
// Touched only on the GUI thread: registration at start-up, then panel making.
QHash<QByteArray, ActionPanelFactory>& panelFactories() {
    static QHash<QByteArray, ActionPanelFactory> factories;
    return factories;
}
ActionPanelAccess gPanelAccess;
}  // namespace

void registerActionPanel(const char* actionName, ActionPanelFactory factory) {
    panelFactories().insert(QByteArray(actionName), factory);
}

void setActionPanelAccess(const ActionPanelAccess& access) { gPanelAccess = access; }

ProcessBase::~ProcessBase() = default;

void ProcessBase::customizeDialog(QWidget*) const {}

const char* ProcessBase::iconName() const { return nullptr; }

QWidget* ProcessBase::createDialog() const {
    const ActionPanelFactory factory = panelFactories().value(QByteArray(name()), nullptr);
    return factory ? factory(this) : nullptr;
}

ActionParams ProcessBase::getParams(QWidget* panel) const {
    ActionParams params;
    if (panel && gPanelAccess.getParams && !gPanelAccess.getParams(panel, &params)) params = ActionParams();
    return params;
}

void ProcessBase::setParams(QWidget* panel, const ActionParams& params) const {
    if (panel && gPanelAccess.setParams) gPanelAccess.setParams(panel, params);
}

void ProcessBase::predictSize(ImageInfoRecord*, const ActionParams&) const {}

bool ProcessBase::shrinkTarget(int32_t, int32_t, int32_t, const ActionParams&, int32_t*, int32_t*) const {
    return false;
}

const ActionParamRule* ProcessBase::paramRules() const { return nullptr; }

QString ProcessBase::paramProblem(const ActionParams& params) const { return paramRuleProblem(paramRules(), params); }

QByteArray ProcessBase::commandLineArgs(const ActionParams& params) const {
    return actionCommandLineArgs(name(), params);
}

double ProcessConvertDblValue::readValue(const ActionParams& params) { return params.value("value").toDouble(); }
