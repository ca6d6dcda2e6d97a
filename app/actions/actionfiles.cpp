#include "app/actions/actionfiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "app/actions/processbase.h"
#include "app/core/imageinfo.h"
#include "app/core/imageinfoload.h"

namespace {

struct OwnFileKey {
    const char* action;  // ProcessBase::name
    const char* key;
    const char* what;
};
const OwnFileKey kOwnFiles[] = {
    {"Watermark", "filename", "watermark"},
    {"Add mask", "filename", "mask"},
    {"Film Simulation", "clut", "look-up table"},
};

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QList<ActionOwnFile> actionOwnFiles(const ProcessBase& prototype, const ActionParams& params) {
    QList<ActionOwnFile> files;
    for (const OwnFileKey& k : kOwnFiles)
        if (qstrcmp(prototype.name(), k.action) == 0)
            files.append({QLatin1String(k.what), params.value(k.key).toString()});
    return files;
}

QString pictureFileProblem(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("no file is chosen");
    const QFileInfo info(path);
    if (!info.exists()) return systemText(ENOENT);
    if (info.isDir()) return systemText(EISDIR);
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) return errno ? systemText(errno) : file.errorString();
    file.close();
    ImageInfo header;
    if (!loadImageInfo(path, &header, kInfoFull) || header.valid != 1)
        return QStringLiteral("not a picture the readers take");
    return QString();
}

QString pictureLoadProblem(const QString& path) {
    const QString problem = pictureFileProblem(path);
    return problem.isEmpty() ? QStringLiteral("the picture is damaged") : problem;
}
