#pragma once
// The action prototype interface. One prototype per action kind lives in the
// catalogue for the whole run and is shared read-only by every thread; all
// per-use settings travel in ActionParams.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "app/actions/actionparams.h"

class Bitmap;
class QWidget;
struct BitmapRecord;
struct ImageInfoRecord;

enum ActionCategory : int32_t {
    CategoryAdd = 0,
    CategoryAdjust = 1,
    CategoryBlur = 2,
    CategoryChannel = 3,
    CategoryEnhance = 4,
    CategoryFrame = 5,
    CategoryMetadata = 6,
    CategoryNoise = 7,
    CategoryPixelate = 8,
    CategoryStylize = 9,
    CategoryTransform = 10,
    CategoryVideo = 11,
    CategoryCount = 12,
};

// What an action's apply answers: whether the picture is done and, when it
// is not, why, as a sentence (empty when the action cannot say). A plain bool
// reads as done or failed without a reason.
struct ApplyResult {
    ApplyResult(bool done) : ok(done) {}  // NOLINT(google-explicit-constructor)
    static ApplyResult failed(const QString& why) {
        ApplyResult r(false);
        r.reason = why;
        return r;
    }
    explicit operator bool() const { return ok; }

    bool ok;
    QString reason;
};

class ProcessBase;

// The parameter panels of the window. The widget layer implements this and
// hands it to the catalogue it makes (createActionCatalogue); the actions
// themselves build and run without widgets, and a headless catalogue has none.
class ActionPanels {
public:
    virtual ~ActionPanels();
    // A new panel of action owned by the caller; null when it has none.
    virtual QWidget* create(const ProcessBase& action) const = 0;
    // Both answer false for a widget that is not a parameter panel.
    virtual bool getParams(QWidget* panel, ActionParams* out) const = 0;
    virtual bool setParams(QWidget* panel, const ActionParams& params) const = 0;
    // Relabels a one-decimal panel and sets its range; false for other widgets.
    virtual bool setLabelAndRange(QWidget* panel, const QString& label, double minimum, double maximum) const = 0;
    // Gives a new panel's widgets the ranges of the action's rules.
    virtual void takeRanges(QWidget* panel, const ActionParamRule* rules) const = 0;
};

class ProcessBase {
public:
    virtual ~ProcessBase();

    virtual void customizeDialog(QWidget* panel) const;
    virtual const char* iconName() const;
    // Untranslated display name; a constant that lives as long as the program.
    virtual const char* name() const = 0;
    // A new parameter panel owned by the caller, made by the catalogue's
    // panels, with the ranges and starting values of the action's table; null
    // when there is none.
    virtual QWidget* createDialog() const;
    virtual ActionParams getParams(QWidget* panel) const;
    virtual void setParams(QWidget* panel, const ActionParams& params) const;
    // Changes image in place and keeps it a valid record; ok when the library
    // operation succeeded or the action chose to leave the image, otherwise
    // failed with the action's reason when it knows one.
    virtual ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                       ApplyContext* context) const = 0;
    // Sets the width and height apply would produce, for actions whose output
    // size follows from the parameters alone.
    virtual void predictSize(ImageInfoRecord* info, const ActionParams& params) const;
    // For an action that may run first on a smaller decode of the picture:
    // the size it makes from width x height, when that is a downscale keeping
    // the aspect that a decode of a few times the size serves as well as the
    // whole picture. False for every other action and setting.
    virtual bool shrinkTarget(int32_t width, int32_t height, int32_t dpi, const ActionParams& params,
                              int32_t* targetWidth, int32_t* targetHeight) const;
    // For such an action: the filtered resize mode with which the load itself
    // may do the action's whole work on the way to that size (the picture
    // then comes back at it, see ApplyContext::resizedOnLoad); 0 when the
    // action must run on the decoded picture.
    virtual int16_t loadResizeMode(const ActionParams& params) const;
    // The command-line converter's arguments for this instance (Latin-1),
    // looked up by name; empty for actions without a counterpart.
    virtual QByteArray commandLineArgs(const ActionParams& params) const;
    // The values a script may give the parameters, ending with a null key:
    // by default the action's table (paramtables.h).
    virtual const ActionParamRule* paramRules() const;
    // The first value of params a script may not hold, as a sentence; empty
    // when all fit. By default the rule table decides.
    virtual QString paramProblem(const ActionParams& params) const;
    // The first key of params the action does not take, as a sentence naming
    // it and the keys the action takes; empty when all are known. By default
    // the keys of paramRules() and the action list's state keys are known.
    virtual QString keyProblem(const ActionParams& params) const;

    int32_t category = 0;  // ActionCategory, set by the catalogue
    // The window's panels, handed to the catalogue that made the prototype;
    // null in a headless one.
    const ActionPanels* panels = nullptr;

protected:
    // Through panels; false without them or for another widget.
    bool setPanelLabelAndRange(QWidget* panel, const QString& label, double minimum, double maximum) const;
};

// The base of the one-decimal prototypes, which share one panel.
class ProcessConvertDblValue : public ProcessBase {
public:
    static double readValue(const ActionParams& params);
};

// One key an action stores under its own name while its shared panel knows
// it under another.
struct PanelKeyRename {
    const char* actionKey;
    const char* panelKey;
};
// The three renamed keys of an action that shares the three-value panel, in
// panel order; null for an action that keeps the panel's keys.
const PanelKeyRename* panelKeyRenames(const char* actionName);

// The histogram actions keep their numbers under names of their own and
// translate them to and from the keys of the three-value panel.
class ProcessConvertRenamedPanelKeys : public ProcessBase {
public:
    ActionParams getParams(QWidget* panel) const override;
    void setParams(QWidget* panel, const ActionParams& params) const override;
};

// Runs action on picture. A picture whose pixels the action's operation does
// not take as they are (palette, grey, bilevel, 16-bit, CMYK) is run again as
// 8-bit RGB, or RGBA when it has transparency, starting from the picture as
// it was, unless the action gave a reason of its own (ApplyResult::reason).
// False only when that fails too; reason then names the action and says why.
bool applyAction(const ProcessBase& action, const QString& sourcePath, Bitmap* picture, const ActionParams& params,
                 ApplyContext* context, QString* reason);
