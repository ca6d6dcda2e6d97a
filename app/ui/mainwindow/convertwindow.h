#pragma once
// What the window's parts (the batch run, the preview and the presets box)
// ask of the window they belong to; DlgConvert gives it. The parts speak in
// the window's words: their texts are translated in its context.
#include <QCoreApplication>
#include <QStringList>
#include <QWidget>

#include "app/engine/convertparams.h"

class BatchRun;
class ItemModel;
struct ReadOptions;

class ConvertWindow : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(DlgConvert)
public:
    using QWidget::QWidget;

    // The batch parameters the Output tab gives for these inputs.
    virtual ConvertParams outputParams(const QStringList& files) const = 0;
    // The input list.
    virtual ItemModel* inputModel() const = 0;
    // The read options the window's own loads (preview, lists) take.
    virtual const ReadOptions& readOptions() const = 0;
    virtual BatchRun* batchRun() const = 0;
};
