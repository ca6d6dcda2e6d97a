#pragma once
// The headless batch: a saved script's chain and output rules over a list of
// inputs, reported on the console.
#include <QList>
#include <QString>
#include <QStringList>

#include "app/engine/convertparams.h"

class ProcessBase;

// The batch parameters a script asks for; files stay empty. The returned
// actions refer to the catalogue's prototypes.
ConvertParams convertParamsFromScript(const QString& scriptPath, const QList<ProcessBase*>& catalogue);

// Runs one batch without a window: 0 when every file converted, 1 when any
// failed, 2 when the script cannot be used.
int runCommandLineBatch(const QString& scriptPath, const QStringList& files);
