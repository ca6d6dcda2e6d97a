#pragma once
// Presets: script files written from the window and put back into it, and the
// presets box that lists them.
#include <QList>
#include <QObject>
#include <QString>

#include "app/actions/actionparams.h"
#include "app/engine/scriptfile.h"

class ConvertWindow;
class QTimer;
class QIODevice;
class ProcessBase;
class Ui_DlgConvertClass;
struct WriteOptions;

class PresetList : public QObject {
    Q_OBJECT
public:
    // The presets box and its buttons of ui are this list's; a preset's
    // actions are made from catalogue, its format settings go into writeOptions.
    PresetList(ConvertWindow* window, Ui_DlgConvertClass* ui, const QList<ProcessBase*>* catalogue,
               WriteOptions* writeOptions);

    // Links the box and its buttons once the window's settings are restored.
    void connectControls();

    // The folder presets are saved to and loaded from, with its '/'.
    QString folder() const { return presetFolder; }
    void setFolder(const QString& folder) { presetFolder = folder; }
    // The box lists its presets by name.
    void setSorted(bool sorted);

    // Loads a preset into the window and lists it first; a preset the
    // headless batch refuses is not loaded, the window says why and the box
    // keeps naming the preset in force.
    void loadScript(const QString& path);
    // Puts a script's output part into the Output tab; what it leaves out
    // stays as shown (the session's own script keeps no output part).
    void applyScriptOutput(const QList<FormatSettings>& formatSettings, const ActionParams& outputAttributes,
                           const ActionParams& optionsAttributes);
    // The Output tab as a preset's output and options attributes.
    void scriptOutput(ActionParams* outputAttributes, ActionParams* optionsAttributes) const;
    // The window's chain and output as the preset "Save" writes, named name.
    bool writeCurrent(QIODevice* device, const QString& name) const;
    // Whether the window's chain or output differ from the preset in force,
    // which the box then marks (in italics, with a tip saying so).
    bool presetChanged() const;

public slots:
    // Looks again whether the preset in force was changed, and marks it.
    void refreshChangedMark();

    void onScriptNameChanged(QString name);
    void onSaveScript();
    void onLoadScript();
    void onScriptChanged(int index);
    void onRemoveScript();

private:
    // Puts the preset at path into the window: its actions and its output
    // part, or, when the batch would refuse it, nothing at all, saying why.
    // True when it was put in.
    bool putPreset(const QString& path);
    // Lists a preset first and selects it, without loading it again: it is
    // the one in force.
    void listPresetFirst(const QString& text, const QString& path);
    // Selects a row of the box without loading its preset.
    void selectQuietly(int row);
    // The window's state as the preset Save would write, named alike for every state.
    QByteArray currentState() const;
    // The window now holds the preset in force as it is on disk.
    void takeStateInForce();
    // Every change of the chain or of the Output tab leads to refreshChangedMark.
    void watchForChanges();

    ConvertWindow* window;
    Ui_DlgConvertClass* ui;
    const QList<ProcessBase*>* catalogue;
    WriteOptions* writeOptions;
    QString presetFolder;
    // The path of the preset last put into the window, which the box names.
    QString inForce;
    QByteArray stateInForce;  // the window's state when the preset in force was put in or saved
    QTimer* changeCheck = nullptr;
    bool sortPresets = false;
};
