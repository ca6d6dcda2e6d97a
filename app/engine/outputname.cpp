/*
 * Works out where a result is written and what it is called, as text first and against the file
 * system where that matters. The folder side runs from commonInputRoot, whose root lets
 * outputFolderFor repeat the inputs' sub-folders under the chosen folder. The name side turns
 * template backslashes into the slashes at which splitTemplateFolders divides, fills counters,
 * applies letter case and cuts long names with fitName. The searches for a free name create
 * nothing on disk: a chosen name is seen by the next search only once it exists or the caller has
 * put it in the planned names. Counters and planned names belong to the caller; nothing is kept
 * here between calls.
 */
#include "app/engine/outputname.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "app/core/files/pathsplit.h"

namespace {

// Drive and backslash forms are tested by hand, so "C:\out" counts as absolute on any platform.
// "C:out", with no slash after the colon, is relative.
bool isAbsoluteFolder(const QString& folder) {
    if (folder.startsWith(QLatin1Char('/')) || folder.startsWith(QLatin1String("\\\\"))) return true;
    return folder.size() >= 3 && folder.at(0).isLetter() && folder.at(1) == QLatin1Char(':') &&
           (folder.at(2) == QLatin1Char('/') || folder.at(2) == QLatin1Char('\\'));
}

bool startsWithDriveRoot(const QString& path) {
    return path.size() >= 3 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('/');
}

// Works on the text alone: "." and ".." are folded away but links are not resolved, and a relative
// path is taken from the working folder.
QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString withSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Both arguments absolute and clean.
bool strictlyBelow(const QString& path, const QString& folder) {
    // The closing slash keeps a sibling out: "/a/bc" begins with "/a/b" but not with "/a/b/".
    const QString prefix = withSlash(folder);
    return path.size() > prefix.size() && path.startsWith(prefix);
}

// Bytes of one character (code point) in UTF-8, the file system's encoding.
int utf8Bytes(uint code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4; }

int utf8Bytes(const QString& text) { return text.toUtf8().size(); }

}  // namespace

// Returns base, shortened if need be, so that base and tail together keep within kNameMaxBytes.
// The tail is not added here and never shortened: the caller must append the same tail it passed.
QString fitName(const QString& base, const QString& tail) {
    if (utf8Bytes(base) + utf8Bytes(tail) <= kNameMaxBytes) return base;
    // The mark comes from the whole text: names that differ only past the cut stay apart.
    const QString mark =
        QLatin1Char('~') +
        QString::fromLatin1(QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    // The mark is 9 bytes, "~" and 8 hex digits, so a tail of 4 bytes leaves kNameMaxBytes - 13
    // for the kept text.
    const int budget = kNameMaxBytes - utf8Bytes(tail) - utf8Bytes(mark);
    QString kept;
    int used = 0;
    // Cutting by code point, not by QChar, keeps a surrogate pair whole; half of one would not
    // encode to UTF-8.
    const QVector<uint> codes = base.toUcs4();
    for (uint code : codes) {
        used += utf8Bytes(code);
        if (used > budget) break;
        kept += QString::fromUcs4(&code, 1);
    }
    return kept + mark;
}

QString PathParts::fileName() const {
    return extension.isEmpty() ? baseName : baseName + QLatin1Char('.') + extension;
}

PathParts pathParts(const QString& path) {
    PathParts parts;
    QString p = path;
    // Done before the split, so the parts come from a path that has forward slashes only.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    splitPath(p, &parts.folder, &parts.baseName, &parts.extension);
    return parts;
}

QString firstTakenFile(const QStringList& files, const PlannedNames& planned) {
    for (const QString& file : files)
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink() || planned.contains(file)) return file;
    return QString();
}

namespace {
// A candidate is free only if every file that filesOf lists for it is free; without filesOf the
// candidate alone is tested.
bool allFree(const QString& candidate, const PlannedNames& planned, const OutputFilesOf& filesOf) {
    return firstTakenFile(filesOf ? filesOf(candidate) : QStringList{candidate}, planned).isEmpty();
}
}  // namespace

// Tries "_1", "_2" and so on up to "_9998", and returns an empty string when all are taken, which
// callers must check. The folder must already end with a slash. The name is fitted anew for each
// number, as a longer number leaves less room.
QString uniqueFileName(const QString& folder, const QString& baseName, const QString& extension,
                       const PlannedNames& planned, const OutputFilesOf& filesOf) {
    for (int i = 1; i < 9999; ++i) {
        const QString tail = QStringLiteral("_%1.%2").arg(i).arg(extension);
        const QString candidate = folder + fitName(baseName, tail) + tail;
        if (allFree(candidate, planned, filesOf)) return candidate;
    }
    return QString();
}

// Tries the plain suffix first, then "_01" to "_998": for "a.jpg" and suffix "-x", "a-x.jpg" and
// then "a-x_01.jpg". Empty when none is free. Only the disk is consulted, not planned names.
QString uniqueSuffixedPath(const PathParts& parts, const QString& suffix, const OutputFilesOf& filesOf) {
    const QString dotExt = QLatin1Char('.') + parts.extension;
    QString path = parts.folder + fitName(parts.baseName, suffix + dotExt) + suffix + dotExt;
    if (allFree(path, PlannedNames(), filesOf)) return path;
    for (int i = 1; i < 999; ++i) {
        const QString tail = suffix + QLatin1Char('_') + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')) + dotExt;
        path = parts.folder + fitName(parts.baseName, tail) + tail;
        if (allFree(path, PlannedNames(), filesOf)) return path;
    }
    return QString();
}

QString commonInputRoot(const QStringList& files, bool keepFolder, bool keepParentFolder) {
    if (!keepFolder || files.isEmpty()) return QString();
    QString root;
    const QString& first = files.first();
    if (files.size() > 1) {
        root = startsWithDriveRoot(first) ? first.left(3) : QStringLiteral("/");
        // Grows the root one folder at a time while every file shares it: "/p/a/1.jpg" and
        // "/p/b/2.jpg" agree on "/p/" and part at "/p/a/".
        for (int p = first.indexOf(QLatin1Char('/'), root.size()); p >= 0;
             p = first.indexOf(QLatin1Char('/'), p + 1)) {
            const QString prefix = first.left(p + 1);
            bool shared = true;
            for (int i = 1; i < files.size() && shared; ++i) shared = files.at(i).startsWith(prefix);
            if (!shared) break;
            root = prefix;
        }
        // A bare "/" means the files share no folder, so there is no root; a drive root such as
        // "C:/" has three characters and stays.
        if (root.size() == 1 && !(first.size() >= 3 && first.at(0).isLetter() && startsWithDriveRoot(first)))
            root.clear();
        // One level up, so that the shared folder's own name shows in the output: "/home/pics/"
        // becomes "/home/".
        if (keepParentFolder && root.size() > 3 && root.endsWith(QLatin1Char('/'))) {
            const QString trimmed = root.left(root.size() - 1);
            const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
            if (slash > 0) root = trimmed.left(slash + 1);
        }
    } else if (keepParentFolder) {
        // For a single file, its name and its folder come off: "/home/pics/a.jpg" gives "/home/",
        // leaving "pics/" to be repeated.
        QStringList parts = first.split(QLatin1Char('/'));
        if (parts.size() > 3) {
            parts.removeLast();
            parts.removeLast();
            root = parts.join(QLatin1Char('/')) + QLatin1Char('/');
            if (root.size() <= 3) root.clear();
        }
    }
    return root;
}

// inputFolder must end with a slash, as does the result. For "/home/pics/" and root "/home/", the
// setting "/out" gives "/out/pics/" and "small" gives "/home/small/pics/"; with no root, "small"
// gives "/home/pics/small/".
QString outputFolderFor(const QString& inputFolder, const QString& folderSetting, const QString& root) {
    QString out = inputFolder;
    if (!folderSetting.isEmpty()) {
        // A relative folder, with sub-folders or not, lies beside each input:
        // the working folder of a headless run is no place a preset can know.
        if (isAbsoluteFolder(folderSetting))
            out = folderSetting;
        else if (root.isEmpty())
            out = inputFolder + folderSetting;
        if (!root.isEmpty() && inputFolder.startsWith(root)) {
            const QString relative = inputFolder.mid(root.size());
            if (isAbsoluteFolder(folderSetting)) {
                out = folderSetting;
                if (!out.endsWith(QLatin1Char('/'))) out += QLatin1Char('/');
                out += relative;
            } else {
                out = root + folderSetting + QLatin1Char('/') + relative;
            }
        }
    }
    if (!out.endsWith(QLatin1Char('/'))) out += QLatin1Char('/');
    return out;
}

void applyNameCase(NameCase nameCase, QString& name, QString& extension) {
    switch (nameCase) {
        case CaseLower: name = name.toLower(); extension = extension.toLower(); break;
        case CaseUpper: name = name.toUpper(); extension = extension.toUpper(); break;
        case CaseNameLower: name = name.toLower(); break;
        case CaseNameUpper: name = name.toUpper(); break;
        case CaseExtensionLower: extension = extension.toLower(); break;
        case CaseExtensionUpper: extension = extension.toUpper(); break;
        case CaseWords: {
            // Starting from a space makes the first letter a word start. Hyphens, digits and
            // apostrophes start no word: "my_photo (OLD)" becomes "My_Photo (Old)", but "x-ray"
            // becomes "X-ray".
            QChar before = QLatin1Char(' ');
            for (QChar& c : name) {
                const QChar original = c;
                if (c.isLetter()) {
                    const bool wordStart = before.isSpace() || before == QLatin1Char('(') ||
                                           before == QLatin1Char('_') || before == QLatin1Char('.') ||
                                           before == QLatin1Char('!') || before == QLatin1Char(')');
                    c = wordStart ? c.toUpper() : c.toLower();
                }
                before = original;
            }
            extension = extension.toLower();
            break;
        }
        case CaseUnchanged: break;
    }
}

void fillCounterRun(QString& name, const QString& nameTemplate, QHash<QString, int>& counters,
                    const QString& folderKey) {
    const int start = name.indexOf(QLatin1Char('$'));
    // A "$" that came from the input's own name is left alone when the template has none, and the
    // counter does not advance.
    if (start < 0 || !nameTemplate.contains(QLatin1Char('$'))) return;
    int end = start;
    while (end < name.size() && name.at(end) == QLatin1Char('$')) ++end;
    const int value = counters.value(folderKey, 0) + 1;
    counters.insert(folderKey, value);
    // The run's length is the least width: "$$$" at 7 gives "007", while "$$" at 100 gives "100".
    // Only the first run is filled.
    name.replace(start, end - start, QStringLiteral("%1").arg(value, end - start, 10, QLatin1Char('0')));
}

QString templateWithSlashes(const QString& nameTemplate) {
    QString out;
    out.reserve(nameTemplate.size());
    for (int i = 0; i < nameTemplate.size(); ++i) {
        const QChar c = nameTemplate.at(i);
        // A placeholder's name and option are the engine's own text.
        if (c == QLatin1Char('{')) {
            const int close = nameTemplate.indexOf(QLatin1Char('}'), i + 1);
            if (close > i) {
                out += nameTemplate.midRef(i, close - i + 1);
                i = close;
                continue;
            }
        }
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        const QChar next = i + 1 < nameTemplate.size() ? nameTemplate.at(i + 1) : QChar();
        // These pairs are copied whole, and the second character is skipped so that it is not read
        // as a separator: "a\b\#c" becomes "a/b\#c".
        if (next == QLatin1Char('\\') || next == QLatin1Char('#')) {
            out += c;
            out += next;
            ++i;
        } else {
            out += QLatin1Char('/');
        }
    }
    return out;
}

void splitTemplateFolders(const QString& expanded, QString& subFolder, QString& name) {
    const QString text = expanded;  // a copy: callers pass name as both
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    name = text.mid(slash + 1);
    subFolder.clear();
    const QStringList parts = text.left(qMax(slash, 0)).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        // Dropping these keeps the sub-folder relative and free of steps upwards: "a/../b/c" gives
        // "a/b/" and the name "c".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) continue;
        subFolder += fitName(part, QString()) + QLatin1Char('/');
    }
}

bool isPathInside(const QString& path, const QString& folder) {
    const QString cleanFolder = absoluteClean(folder);
    if (!strictlyBelow(absoluteClean(path), cleanFolder)) return false;
    // A link inside the folder must not lead the file elsewhere.
    const QFileInfo parent(QFileInfo(path).absolutePath());
    const QFileInfo base(cleanFolder);
    // canonicalFilePath is empty for a path that does not exist, so the comparison of the text has
    // to decide here.
    if (!parent.exists() || !base.exists()) return true;
    const QString realParent = parent.canonicalFilePath();
    const QString realBase = base.canonicalFilePath();
    return realParent == realBase || strictlyBelow(realParent, realBase);
}

// Checks each step below folder, the last part of path included, but not folder itself. An empty
// result means either no link or a path that is not below folder.
QString firstLinkBelow(const QString& folder, const QString& path) {
    const QString base = absoluteClean(folder);
    const QString full = absoluteClean(path);
    if (!strictlyBelow(full, base)) return QString();
    QString walk = base;
    for (const QString& part : full.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walk += (walk.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        if (QFileInfo(walk).isSymLink()) return walk;
    }
    return QString();
}

bool isSameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
    const bool ha = ::stat(pa.constData(), &sa) == 0;
    const bool hb = ::stat(pb.constData(), &sb) == 0;
    // stat follows links, so a link and its target, or two hard links, count as the same file.
    if (ha && hb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // One exists and the other does not, so they cannot be the same; only when both fail are the
    // paths compared.
    if (ha || hb) return false;
    return absoluteClean(a) == absoluteClean(b);
}

// Names must match exactly, letter case included, so an unknown placeholder gives false. A
// template without placeholders gives true.
bool templateNeedsOnlyFileFacts(const QString& nameTemplate) {
    static const QStringList fileFacts = {
        QStringLiteral("Filename"),      QStringLiteral("Filename With Ext"), QStringLiteral("Modified Date"),
        QStringLiteral("Creation Date"), QStringLiteral("Size"),              QStringLiteral("Size KB"),
    };
    // Each "{" up to the next "}" is a placeholder; a "{" with none after it ends the names.
    for (int open = nameTemplate.indexOf(QLatin1Char('{')); open >= 0;
         open = nameTemplate.indexOf(QLatin1Char('{'), open)) {
        const int close = nameTemplate.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) break;
        if (!fileFacts.contains(nameTemplate.mid(open + 1, close - open - 1))) return false;
        open = close + 1;
    }
    return true;
}
