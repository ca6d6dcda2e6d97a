#pragma once
// Diagnostic output: lines to standard output while the diagnostics switch
// ("Start/debug" in the settings) is on. The settings set the switch when
// they are read; everything below and above them writes through here.
#include <QString>
#include <QVariant>

#include <initializer_list>

// The level the settings hold; 0 is off.
void setDebugLevel(int level);
bool debugEnabled();

// printf to standard output while the switch is on.
void debugPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// One line of diagnostic text, to standard output while the switch is on.
void debugLine(const QString& text);
// The parts joined by blanks, as one diagnostic line.
void debugLine(std::initializer_list<QVariant> parts);
