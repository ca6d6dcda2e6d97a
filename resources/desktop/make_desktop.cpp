// Makes what the desktop needs of the program at build time: the icon at
// the usual sizes, scaled from the window's own, and the desktop entry with
// the MIME types of the pictures the readers take, as the shared MIME
// database names them.
//
//     brimsel_make_desktop ICON.png TEMPLATE.desktop.in OUTPUT_FOLDER
//
// writes OUTPUT_FOLDER/brimsel.desktop and
// OUTPUT_FOLDER/icons/hicolor/NxN/apps/brimsel.png.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QSet>
#include <QStringList>

#include <cstdio>

#include "lib/quarnelix/format_list.h"

namespace {

const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool writeIcons(const QString& source, const QString& folder) {
    const QImage icon(source);
    if (icon.isNull()) {
        std::fprintf(stderr, "cannot read the icon %s\n", qPrintable(source));
        return false;
    }
    for (int size : kIconSizes) {
        const QString dir = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(folder).arg(size);
        const QImage scaled = icon.size() == QSize(size, size)
                                  ? icon
                                  : icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!QDir().mkpath(dir) || !scaled.save(dir + QStringLiteral("/brimsel.png"), "PNG")) {
            std::fprintf(stderr, "cannot write %s/brimsel.png\n", qPrintable(dir));
            return false;
        }
    }
    return true;
}

// Types the database files under documents, video or data whose files are
// pictures the readers take whole.
const char* const kPictureTypesFiledElsewhere[] = {
    "application/pdf", "application/postscript", "application/fits", "application/x-navi-animation",
    "video/x-flic", "video/x-mng",
};

// Whether the database files the type as a picture (its own generic icon,
// or an image/ type's): an extension that many kinds of file share
// (".img", ".pm", ".rs") then claims no disk images, Perl or Rust sources.
bool isPictureType(const QMimeType& type) {
    if (type.name().startsWith(QLatin1String("image/")) ||
        type.genericIconName() == QLatin1String("image-x-generic"))
        return true;
    for (const char* name : kPictureTypesFiledElsewhere)
        if (type.name() == QLatin1String(name)) return true;
    return false;
}

// The picture types the database gives a name that a reader's extension
// matches.
QStringList readableMimeTypes() {
    const QMimeDatabase db;
    QSet<QString> names;
    for (int row = 0; row < kFormatBuiltinRows; ++row) {
        const FormatDescriptor* format = formatBuiltinRow(row);
        if (!format->read) continue;
        for (const QString& extension : QString::fromLatin1(format->extensions).split(QLatin1Char(','))) {
            if (extension.isEmpty()) continue;
            for (const QMimeType& type : db.mimeTypesForFileName(QStringLiteral("x.") + extension))
                if (type.isValid() && !type.isDefault() && isPictureType(type)) names.insert(type.name());
        }
    }
    QStringList sorted = names.values();
    sorted.sort();
    return sorted;
}

bool writeEntry(const QString& templatePath, const QString& folder) {
    QFile in(templatePath);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(templatePath));
        return false;
    }
    QByteArray text = in.readAll();
    const QStringList types = readableMimeTypes();
    text.replace("@MIME_TYPES@", (types.join(QLatin1Char(';')) + QLatin1Char(';')).toUtf8());
    QFile out(folder + QStringLiteral("/brimsel.desktop"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ICON.png TEMPLATE.desktop.in OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[3]);
    if (!QDir().mkpath(folder)) return 1;
    return writeIcons(QString::fromLocal8Bit(argv[1]), folder) &&
                   writeEntry(QString::fromLocal8Bit(argv[2]), folder)
               ? 0
               : 1;
}
