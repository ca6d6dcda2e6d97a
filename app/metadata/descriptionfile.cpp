#include "app/metadata/descriptionfile.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include "app/core/files/codepages.h"

namespace {

const QLatin1String kFileName("descript.ion");

// The file's path in the folder. Files made on case-insensitive systems are
// often spelt "DESCRIPT.ION", so any spelling is accepted, the exact one first.
QString descriptionPath(const QString& folder) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    if (QFile::exists(dir + kFileName)) return dir + kFileName;
    const QStringList entries = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& e : entries)
        if (e.compare(kFileName, Qt::CaseInsensitive) == 0) return dir + e;
    return QString();
}

}  // namespace

DescriptIonFile::DescriptIonFile(const QString& folder) {
    if (!folder.isEmpty()) setFolder(folder);
}

DescriptIonFile::~DescriptIonFile() = default;

bool DescriptIonFile::setFolder(const QString& folder) {
    if (folder.isEmpty() || folder == m_folder) return false;
    m_comments.clear();
    m_currentFile.clear();
    m_folder = folder;
    const QString path = descriptionPath(folder);
    if (path.isEmpty()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    // A byte-order mark picks UTF-8, -16 or -32; otherwise the legacy 8-bit code page.
    QTextCodec* legacy = codecForCodePage(0);
    QTextCodec* codec = legacy ? QTextCodec::codecForUtfText(bytes, legacy) : QTextCodec::codecForUtfText(bytes);
    parse(codec->toUnicode(bytes));
    return true;
}

void DescriptIonFile::parse(const QString& text) {
    static const QString kMultiLineMark = QStringLiteral("\x04\xC2");
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (QStringRef ref : lines) {
        if (ref.endsWith(QLatin1Char('\r'))) ref.chop(1);
        QString line = ref.toString();
        int k;
        const bool quoted = line.size() >= 2 && line.at(0) == QLatin1Char('"');
        if (quoted) {
            k = line.indexOf(QLatin1Char('"'), 1);
        } else {
            const int space = line.indexOf(QLatin1Char(' '));
            const int tab = line.indexOf(QLatin1Char('\t'));
            k = space < 0 ? tab : (tab < 0 ? space : qMin(space, tab));
            if (k == 0) k = -1;
        }
        if (line.size() > 3 && line.endsWith(kMultiLineMark)) {
            line.chop(2);
            line.replace(QLatin1String("\\n"), QLatin1String("\n"));
        }
        if (k < 0) continue;
        QString name, comment;
        if (quoted) {
            name = line.mid(1, k - 1);
            comment = line.mid(k + 2);
        } else {
            name = line.left(k);
            comment = line.mid(k + 1);
        }
        const QString key = name.toLower();
        m_comments.insert(key, Entry{key, comment.trimmed()});
    }
}

QString DescriptIonFile::loadFolderOf(const QString& filePath) {
    const int slash = filePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return filePath;
    setFolder(filePath.left(slash + 1));
    return filePath.mid(slash + 1);
}

QString DescriptIonFile::comment(const QString& filePath) {
    const QString name = loadFolderOf(filePath);
    const auto it = m_comments.constFind(name.toLower());
    return it == m_comments.constEnd() ? QString() : it->comment;
}

void DescriptIonFile::setFile(const QString& filePath) { m_currentFile = loadFolderOf(filePath); }

QString DescriptIonFile::currentComment() { return comment(m_currentFile); }
