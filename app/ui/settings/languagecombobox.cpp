/*
 * Builds the language list from the translation files found on disk and reports the chosen entry's
 * code. populate takes the code from each file name, looks up its English name, and asks the file
 * itself for the native name. The results pass through a sorted map before they become items, so
 * list order does not depend on folder order. Selection changes, including those made while
 * filling, go out through onCurrentIndexChanged as languageChanged.
 */
#include "app/ui/settings/languagecombobox.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QIcon>
#include <QMap>
#include <QTranslator>

#include "app/core/startup/startup.h"
#include "app/platform/folders.h"

namespace {

// English names of the known language codes.
const QHash<QString, QString>& languageNames() {
    // Built once, at the first call. The English names also serve as lookup texts in the
    // translation files, so a changed spelling here can lose the native name.
    static const QHash<QString, QString> table = [] {
        const char* const rows[][2] = {
            {"bg", "Bulgarian"}, {"ca", "Catalan"}, {"cs", "Czech"}, {"da", "Danish"}, {"de", "German"},
            {"el_GR", "Greek"}, {"en_US", "English"}, {"et", "Estonian"}, {"es", "Spanish"}, {"eu", "Basque"},
            {"fi", "Finnish"}, {"fr", "French"}, {"gl", "Galician"}, {"hu", "Hungarian"}, {"hy", "Armenian"},
            {"it", "Italian"}, {"ja", "Japanese"}, {"he", "Hebrew"}, {"zh_CN", "Chinese Simplified"},
            {"ka", "Georgian"}, {"ko", "Korean"}, {"mk", "Macedonian"}, {"no", "Norwegian"}, {"nl", "Dutch"},
            {"pl", "Polish"}, {"pt_BR", "Portuguese - Brazil"}, {"pt", "Portuguese - Portugal"},
            {"pt_PT", "Portuguese - Portugal"}, {"ro", "Romanian"}, {"ru", "Russian"}, {"sk", "Slovak"},
            {"sr", "Serbian"}, {"sl", "Slovenian"}, {"sv", "Swedish"}, {"tr", "Turkish"}, {"uk_UA", "Ukrainian"},
            {"uk", "Ukrainian"}, {"zh_TW", "Chinese Traditional"},
        };
        QHash<QString, QString> names;
        for (const auto& row : rows) names.insert(QLatin1String(row[0]), QLatin1String(row[1]));
        return names;
    }();
    return table;
}

struct Entry {
    QString nativeName;
    QString code;
};

}  // namespace

LanguageComboBox::LanguageComboBox(QWidget* parent) : QComboBox(parent) {
    // Filled after it is first shown: the width follows the entries, so that
    // no language name is cut.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &LanguageComboBox::onCurrentIndexChanged);
}

QString LanguageComboBox::languageFolder() { return appFolders().applicationFolder + QStringLiteral("/language"); }

void LanguageComboBox::populate(const QString& stored) {
    const QString current = languageCodeOf(stored);
    clear();
    // The first item added to an empty box becomes current, so languageChanged is emitted with an
    // empty code before the stored language is selected below. If that language is not listed,
    // this entry stays selected.
    addItem(QCoreApplication::translate("Language", "<Autodetect>"), QString());
    addItem(QIcon(QStringLiteral(":/tarvel/Resources/lang_en.png")), QStringLiteral("English"), QStringLiteral("en"));
    if (current == QLatin1String("en")) setCurrentIndex(1);

    const QDir folder(languageFolder());
    // Ordered by sort key; a later file with the same key replaces the entry.
    QMap<QString, Entry> entries;
    // A missing folder gives an empty list, which leaves just the two fixed entries.
    for (const QString& file : folder.entryList({QStringLiteral("tarvel_*.qm")}, QDir::Files)) {
        // The prefix has 7 characters: in "tarvel_pt_BR.qm" the last dot is at 12, so 5 characters
        // are taken, giving "pt_BR".
        const QString code = file.mid(7, file.lastIndexOf(QLatin1Char('.')) - 7);
        const auto known = languageNames().constFind(code);
        if (known == languageNames().constEnd()) {
            // An unknown code is its own sort key and label. Keys compare by character value, so a
            // lower-case "xx" sorts after "Ukrainian".
            entries[code] = Entry{QString(), code};
            continue;
        }
        QString nativeName;
        QTranslator translator;
        if (translator.load(QStringLiteral("tarvel_%1.qm").arg(code), folder.path()))
            nativeName = translator.translate("Language", known->toUtf8().constData());
        if (nativeName.isEmpty()) nativeName = *known;
        // Keyed by English name, so "pt" and "pt_PT", which share one, yield a single entry.
        entries[*known] = Entry{nativeName, code};
    }
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        // Gives for instance "German (Deutsch)", or the bare code when there is no native name.
        const QString text =
            it->nativeName.isEmpty() ? it.key() : it.key() + QStringLiteral(" (") + it->nativeName + QLatin1Char(')');
        addItem(QIcon(QStringLiteral(":/tarvel/Resources/lang_") + it->code + QStringLiteral(".png")), text,
                it->code);
        if (it->code == current) setCurrentIndex(count() - 1);
    }
}

// An empty result means automatic detection, but also a box not yet filled.
QString LanguageComboBox::currentLanguage() const { return currentData(Qt::UserRole).toString(); }

void LanguageComboBox::onCurrentIndexChanged(int index) {
    emit languageChanged(itemData(index, Qt::UserRole).toString());
}
