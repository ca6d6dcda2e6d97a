#pragma once
// Plain-text script records turned into actions of today's catalogue, with
// their parameters set through the actions' key constants.
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

#include "app/actions/actionparams.h"
#include "app/engine/legacyscript.h"

class ProcessBase;

// The first prototype of the family whose command-line switch is exactly flag.
ProcessBase* findNoParamsPrototype(const QList<ProcessBase*>& catalogue, const char* flag);
ProcessBase* findIntValuePrototype(const QList<ProcessBase*>& catalogue, const char* flag);
ProcessBase* findFilterPrototype(const QList<ProcessBase*>& catalogue, const char* flag);

// The actions of the records, in order; commands without an action kind are
// left out, each with the line "NOT FOUND <keyword>" on standard error.
QList<ActionInstance> convertLegacyCommands(const std::vector<LegacyCommand>& records,
                                            const QList<ProcessBase*>& catalogue);
// The same for a file; *passedOver as parseLegacyScript gives it.
QList<ActionInstance> convertLegacyScript(const QString& path, const QList<ProcessBase*>& catalogue,
                                          QStringList* passedOver = nullptr);
