#pragma once
// Whether any settings exist yet, and the store writer of the first-run wizard.
#include <QString>
#include <QStringList>

// True when settings exist (or the machine-wide switch turns the wizard off);
// looks at the same places as the store choice. `arguments` is the full list,
// program path first.
bool isSetupDone(const QStringList& arguments);

// Creates the INI store at `location` (1 portable, 5 machine-wide, anything
// else per-user) holding the six location keys of group "Start".
void saveStartupLocation(int location, int otherFlag, const QString& otherFolder, int dbFlag,
                         const QString& dbFolder, int dbThumbFlag, const QString& dbThumbFolder);
