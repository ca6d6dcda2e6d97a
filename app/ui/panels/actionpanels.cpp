/*
 * Connects actions to the forms that edit their parameters. registerActionPanels fills a table of
 * factories keyed by action name, and create looks an action up there to make its widget. The
 * other methods receive that widget as a plain QWidget, cast it back to the panel class they need
 * and pass the call on. Registration has to come before the first create, since a name without a
 * factory gives no widget.
 */
#include "app/ui/panels/actionpanels.h"

#include "app/actions/processbase.h"
#include "app/ui/panels/colourpanels.h"
#include "app/ui/panels/colourpickpanels.h"
#include "app/ui/panels/effectpanels.h"
#include "app/ui/panels/framepanels.h"
#include "app/ui/panels/geometrypanels.h"
#include "app/ui/panels/metadatapanels.h"
#include "app/ui/panels/textpanels.h"
#include "app/ui/panels/tonepanels.h"
#include "app/ui/panels/transformpanels.h"
#include "app/ui/panels/valuepanels.h"

namespace {

class WindowActionPanels : public ActionPanels {
public:
    QWidget* create(const ProcessBase& action) const override {
        const ActionPanelFactory factory = registeredActionPanel(QByteArray(action.name()));
        // Null means the action has no registered form, so callers must be ready for it.
        return factory ? factory(&action) : nullptr;
    }
    bool getParams(QWidget* widget, ActionParams* out) const override {
        // qobject_cast gives null for a null widget as well as for one of another class, so one
        // test covers both and out stays untouched.
        auto* panel = qobject_cast<DlgConvertPanel*>(widget);
        if (!panel) return false;
        *out = panel->getParams();
        return true;
    }
    bool setParams(QWidget* widget, const ActionParams& params) const override {
        auto* panel = qobject_cast<DlgConvertPanel*>(widget);
        if (!panel) return false;
        panel->setParams(params);
        return true;
    }
    bool setLabelAndRange(QWidget* widget, const QString& label, double minimum, double maximum) const override {
        // Casts to the one-value panel, not the base, so other panels answer false and keep their
        // labels and ranges.
        auto* panel = qobject_cast<DlgConvertDblValue*>(widget);
        if (!panel) return false;
        panel->setLabelAndRange(label, minimum, maximum);
        return true;
    }
    void takeRanges(QWidget* widget, const ActionParamRule* rules) const override {
        if (auto* panel = qobject_cast<DlgConvertPanel*>(widget)) panel->takeRanges(rules);
    }
};

}  // namespace

const ActionPanels& windowActionPanels() {
    static const WindowActionPanels panels;
    return panels;
}

// Keep this outside any namespace, as Q_INIT_RESOURCE requires.
void registerActionPanels(const PanelSettings& settings) {
    // The pictures of the forms live in this static library.
    Q_INIT_RESOURCE(panels);
    // Each panel group registers its prototypes' factories by action name.
    registerValuePanels();
    registerColourPickPanels();
    registerTonePanels();
    registerColourPanels();
    registerGeometryPanels();
    registerTransformPanels();
    registerEffectPanels();
    registerTextPanels(settings);
    registerFramePanels();
    registerMetadataPanels(settings);
}
