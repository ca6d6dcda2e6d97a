/*
 * Turns the library's format registry into sorted, labelled lists for combo boxes and file
 * dialogs. sortFormatList picks and orders the records, formatDisplayText labels them, and the
 * combo and filter builders join the two. Entries carry the registry index rather than their list
 * position, so sorting never changes which format an entry means. The open dialogs combine
 * openImageFilter with a start path settled by openDialogStart.
 */
#include "app/ui/window/formatlists.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstring>

#include "app/core/files/folderinputs.h"
#include "app/ui/window/modal.h"

namespace {

QString shortNameOf(const FormatInfoRecord& r) {
    // The length is bounded by the array size, so a name that fills the whole field without a
    // terminator is still read correctly.
    return QString::fromLatin1(r.shortName, int(strnlen(r.shortName, sizeof r.shortName)));
}

// Formats with a default extension first, by extension; the rest by description.
bool formatOrder(const FormatInfoRecord& a, const FormatInfoRecord& b) {
    // The order follows the label, which begins with the extension when there is one. strcmp
    // compares bytes, so upper case sorts before lower case, and formats with equal keys come in
    // no fixed order.
    const bool ea = a.defaultExtension[0] != '\0', eb = b.defaultExtension[0] != '\0';
    if (ea != eb) return ea;
    if (ea) return std::strcmp(a.defaultExtension, b.defaultExtension) < 0;
    return std::strcmp(a.description, b.description) < 0;
}

}  // namespace

QStringList formatFavourites(QSettings* store) {
    return store ? store->value(QStringLiteral("General/formats"), QStringList()).toStringList() : QStringList();
}

std::vector<FormatInfoRecord> sortFormatList(const QStringList& filter, bool write) {
    std::vector<FormatInfoRecord> out;
    const int n = formatCount();
    for (int i = 0; i < n; ++i) {
        if (write ? !formatCanWrite(i) : !formatCanRead(i)) continue;
        FormatInfoRecord r;
        if (formatGetInfo(i, &r, 0) != 0) continue;
        // Favourites are matched by exact short name and only when writing; a list for reading
        // ignores the filter.
        if (write && !filter.isEmpty() && !filter.contains(shortNameOf(r))) continue;
        out.push_back(r);
    }
    std::sort(out.begin(), out.end(), formatOrder);
    return out;
}

QString formatDisplayText(const FormatInfoRecord& r, bool withExtensions) {
    const QString ext = QString::fromLatin1(r.defaultExtension);
    QString text = QString::fromLatin1(r.description);
    if (!ext.isEmpty()) text = ext.toUpper() + QStringLiteral(" - ") + text;
    if (withExtensions && !ext.isEmpty()) {
        // A format without extensions has no pattern to show.
        text += QStringLiteral(" (");
        const QStringList items =
            QString::fromLatin1(r.extensions ? r.extensions : "").split(QLatin1Char(','), Qt::SkipEmptyParts);
        // At most ten patterns keep the label short; this text is also the file dialog's filter,
        // so extensions after the tenth are not matched by that entry.
        for (int i = 0; i < items.size() && i < 10; ++i) {
            if (i > 0) text += QLatin1Char(' ');
            text += QStringLiteral("*.") + items[i];
        }
        text += QLatin1Char(')');
    }
    return text;
}

QList<QPair<QString, int>> formatList(bool write, bool withExtensions, const QStringList& favourites) {
    QList<QPair<QString, int>> out;
    for (const FormatInfoRecord& r : sortFormatList(favourites, write))
        out.append(qMakePair(formatDisplayText(r, withExtensions), int(r.index)));
    return out;
}

QString formatFilterList(QMap<QString, int>& map, bool write, const QStringList& favourites) {
    QStringList texts;
    for (const FormatInfoRecord& r : sortFormatList(favourites, write)) {
        const QString text = formatDisplayText(r, true);
        // The label is the key: if two formats produced the same text, the later one would replace
        // the earlier in the map, though both would stay in the filter.
        map[text] = r.index;
        texts.append(text);
    }
    return texts.join(QStringLiteral(";;"));
}

// Refilling drops the selection, and Qt then selects the first entry added to the empty combo, so
// slots already connected to currentIndexChanged are called during the fill.
void fillFormatCombo(QComboBox* combo, bool readFormats, bool withExtensions, const QStringList& favourites) {
    combo->clear();
    for (const auto& entry : formatList(!readFormats, withExtensions, favourites))
        combo->addItem(QIcon(), entry.first, QVariant(entry.second));
}

int formatComboCurrentIndex(const QComboBox* combo) {
    if (combo->currentIndex() < 0) return -1;
    // Relies on the entry carrying an index as fillFormatCombo stores it: missing data would read
    // as 0, not as -1.
    return combo->itemData(combo->currentIndex(), Qt::UserRole).toInt();
}

QString formatComboCurrentName(const QComboBox* combo) {
    if (combo->currentIndex() < 0) return QString();
    const char* name = formatShortName(formatComboCurrentIndex(combo));
    return name ? QString::fromLatin1(name) : QString();
}

QString openImageFilter() {
    // Every picture the readers take comes first, in either letter case:
    // the dialog compares names as the file system does.
    QStringList patterns;
    for (const QString& extension : readablePictureExtensions())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    // formatFilterList needs a map to fill, but only its returned text is used here.
    QMap<QString, int> unused;
    // The favourites narrow only the writable formats.
    return QCoreApplication::translate("Misc", "All images") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QStringLiteral(");;") + QCoreApplication::translate("Misc", "All Files") + QStringLiteral(" (*);;") +
           formatFilterList(unused, false, QStringList());
}

QString openDialogStart(const QString& start) {
    // A path that names nothing would be typed into the name box, where
    // Enter only says the file is not there (a fresh account has no
    // Pictures folder): its folder, else the home folder, stands in.
    if (!start.isEmpty()) {
        const QFileInfo info(start);
        if (info.exists()) return start;
        // For a missing /home/u/Pictures/a.png this gives /home/u/Pictures if that is a folder.
        // Only one level is tried before falling back to the home folder.
        if (QFileInfo(info.absolutePath()).isDir()) return info.absolutePath();
    }
    return QDir::homePath();
}

QString getOpenImageFileName(QWidget* parent, const QString& start) {
    return modalGetOpenFileName(parent, QCoreApplication::translate("Misc", "Open Image"), openDialogStart(start),
                                openImageFilter());
}

QStringList getOpenImageFileNames(QWidget* parent, const QString& start) {
    QStringList paths = modalGetOpenFileNames(parent, QCoreApplication::translate("Misc", "Open Image(s)"),
                                              openDialogStart(start), openImageFilter());
    for (QString& p : paths) p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return paths;
}

MyFormatComboBox::MyFormatComboBox(QWidget* parent) : QComboBox(parent) {
    // Filled before the connection is made, so the initial selection emits no formatChanged; an
    // owner has to read the first value itself.
    fillFormatCombo(this, true, false, QStringList());
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MyFormatComboBox::onCurrentchanged);
}

void MyFormatComboBox::onCurrentchanged(int idx) {
    const QVariant data = idx < 0 ? QVariant() : itemData(idx, Qt::UserRole);
    // -1 reports that no entry is selected, or one without data, since 0 can be a real format
    // index.
    emit formatChanged(data.isNull() ? -1 : data.toInt());
}

void selectFormatByName(QComboBox* combo, const QString& name) {
    // Short names are written in any letter case ("PNG" in a settings file).
    const int index = formatIndexByName(name.trimmed().toLower().toLatin1().constData());
    // An unknown name stops here, before a negative index could be compared with the entries.
    if (index < 0) return;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i, Qt::UserRole).toInt() == index) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}
