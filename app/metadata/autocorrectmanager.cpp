#include "app/metadata/autocorrectmanager.h"

#include <QFile>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

#include "app/core/settings/appsettings.h"

AutoCorrectManager* AutoCorrectManager::instance(const QString& configFolder, const QSettings* store) {
    static AutoCorrectManager* manager = [&] {
        auto* created = new AutoCorrectManager;
        created->load(configFolder, store);
        return created;
    }();
    return manager;
}

AutoCorrectManager* AutoCorrectManager::instance(const AppSettings& settings) {
    return instance(settings.configFolder(), settings.store());
}

void AutoCorrectManager::load(const AppSettings& settings) { load(settings.configFolder(), settings.store()); }

void AutoCorrectManager::load(const QString& configFolder, const QSettings* store) {
    loadFile(configFolder + QStringLiteral("autocorrect.txt"),
             store ? store->value(QStringLiteral("AutoCorrect/delimiter")) : QVariant());
}

void AutoCorrectManager::loadFile(const QString& path, const QVariant& delimiterSetting) {
    table.clear();
    skipped.clear();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        in.setCodec("UTF-8");
        int number = 0;
        QString line;
        while (in.readLineInto(&line)) {
            ++number;
            if (line.startsWith(QLatin1String("!!")) || line.trimmed().isEmpty()) continue;
            const int tab = line.indexOf(QLatin1Char('\t'));
            if (tab <= 0) {
                skipped.append(number);
                continue;
            }
            table.insert(line.left(tab).toLower(), line.mid(tab + 1));
        }
        if (!skipped.isEmpty())
            std::fprintf(stderr, "%s: %d malformed line(s) skipped, the first is line %d\n",
                         qUtf8Printable(path), int(skipped.size()), skipped.first());
    }
    if (!delimiterSetting.isValid()) {
        // "/" stands in for an empty table, which replaces nothing anyway.
        delimiterChar = table.isEmpty() ? QLatin1Char('/') : QChar();
    } else {
        const QString text = delimiterSetting.toString();
        delimiterChar = text.isEmpty() ? QChar() : text[0];
    }
}

namespace {

bool isSeparator(QChar c) {
    switch (c.unicode()) {
    case '/': case '\\': case ':': case '.': case ',': case '(': case ')': case ' ': return true;
    default: return false;
    }
}

int nextSeparator(const QString& text, int from) {
    for (int i = from; i < text.size(); ++i)
        if (isSeparator(text[i])) return i;
    return -1;
}

}  // namespace

bool AutoCorrectManager::replaceWords(const QString& text, QString* result) const {
    if (table.isEmpty()) return false;
    int begin = 0, end = text.size();
    while (begin < end && text[begin].isSpace()) ++begin;
    while (end > begin && text[end - 1].isSpace()) --end;
    const QString source = text.mid(begin, end - begin);
    const bool delimited = !delimiterChar.isNull();
    QString out;
    int p = 0;
    while (p < source.size()) {
        if (delimited) {
            const int t = source.indexOf(delimiterChar, p);
            if (t < 0) {
                out += source.midRef(p);
                break;
            }
            out += source.midRef(p, t - p);
            p = t + 1;
        }
        const int o = nextSeparator(source, p);
        const QString word = source.mid(p, o < 0 ? -1 : o - p);
        const auto found = table.constFind(word.toLower());
        if (found != table.constEnd()) {
            out += found.value();
        } else {
            if (delimited) out += delimiterChar;
            out += word;
        }
        if (o < 0) break;
        out += source[o];
        p = o + 1;
    }
    if (out == source) return false;
    // The white space around the text stays, so a word typed next is not glued on.
    *result = text.left(begin) + out + text.mid(end);
    return true;
}
