#pragma once
// The user's table of automatic word replacements ("autocorrect.txt" in the
// configuration folder) and the replacement of listed words in a text.
#include <QChar>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class AppSettings;
class QSettings;

class AutoCorrectManager : public QObject {
public:
    // The process-wide table, loaded on first use from the configuration
    // folder and the store's "AutoCorrect/delimiter"; the file is read once
    // per run.
    static AutoCorrectManager* instance(const QString& configFolder, const QSettings* store);
    static AutoCorrectManager* instance(const AppSettings& settings);

    AutoCorrectManager() = default;

    // Reads the file of the settings' configuration folder and their
    // "AutoCorrect/delimiter" setting.
    void load(const AppSettings& settings);
    void load(const QString& configFolder, const QSettings* store);
    // Reads a replacement file; delimiterSetting is the stored setting,
    // invalid when the key is missing. A line without a tab, or with nothing
    // before it, is skipped and reported.
    void loadFile(const QString& path, const QVariant& delimiterSetting);

    // The text with listed words replaced; false when nothing changed. Only
    // whole words between separators are looked up, and the white space
    // around the text is kept.
    bool replaceWords(const QString& text, QString* result) const;

    bool isEmpty() const { return table.isEmpty(); }
    // The null character when there is no delimiter.
    QChar delimiter() const { return delimiterChar; }
    // 1-based numbers of the lines the last load skipped as malformed.
    const QList<int>& skippedLines() const { return skipped; }

private:
    QHash<QString, QString> table;  // lower-cased word -> replacement
    QChar delimiterChar;
    QList<int> skipped;
};
