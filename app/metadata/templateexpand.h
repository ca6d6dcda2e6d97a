#pragma once
// Information templates: text with placeholders in braces ("{Filename}"),
// '#' counters, escapes and optional groups "((...))", expanded for one file.
#include <QString>
#include <QStringList>

struct TemplateData;
class PlaceholderContext;

// Flags read while scanning.
enum TemplateExpandFlags : unsigned {
    TemplateCountersOff = 0x2000,
    TemplateTemporaryCache = 0x100000,  // a cache of file facts for this one call
};

// Expands for the file folder + name; data is read only.
void expandTemplate(const QString& templateText, QString* out, const QString& folder, const QString& name,
                    const TemplateData& data);
// Expands with data as prepared by the caller (its path set).
void expandTemplateText(const QString& templateText, QString* out, const TemplateData& data);
// The construct at text (remaining characters left): its text goes to out;
// the result is the index of its last character, or -1 when none starts
// there. idOut, when given, receives the vocabulary id or -1.
int parsePlaceholder(const QChar* text, int remaining, QString* out, const TemplateData& data, int* idOut);
int parsePlaceholder(const QChar* text, int remaining, QString* out, PlaceholderContext& context, int* idOut);
// True when a placeholder needs more than the cheap file facts, so the file's
// information must be read before the template is expanded.
bool templateNeedsItemInfo(const QString& templateText);
// The "{...}" pieces of a template that name no placeholder, each once, in
// order, braces included; expansion keeps them as text.
QStringList unknownPlaceholders(const QString& templateText);
