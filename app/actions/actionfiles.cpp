/*
 * Finds the extra picture files that an action's parameters name, and says in words why such a
 * picture cannot be used. The prototype's name picks the rows of a small table, and each row gives
 * the parameter key that holds the path. The checks then go from cheap to costly: an empty path,
 * opening the file, reading its header.
 */
#include "app/actions/actionfiles.h"

#include <QFile>

#include "app/actions/filmsimkeys.h"
#include "app/actions/overlaykeys.h"
#include "app/actions/processbase.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/files/inputfile.h"

namespace {

struct OwnFileKey {
    const char* action;  // ProcessBase::name
    const char* key;
    const char* what;
};
const OwnFileKey kOwnFiles[] = {
    {"Watermark", kWatermarkFilename, "watermark"},
    {"Add mask", kAddMaskFilename, "mask"},
    {"Film Simulation", kFilmSimulationClut, "look-up table"},
};

}  // namespace

QList<ActionOwnFile> actionOwnFiles(const ProcessBase& prototype, const ActionParams& params) {
    QList<ActionOwnFile> files;
    // The loop runs on after a match, so an action may have several rows, one for each file.
    for (const OwnFileKey& k : kOwnFiles)
        if (qstrcmp(prototype.name(), k.action) == 0)
            files.append({QLatin1String(k.what), params.value(k.key).toString()});
    return files;
}

QString pictureFileProblem(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("no file is chosen");
    QFile file;
    QString problem;
    if (!openRegularFile(path, &file, &problem)) return problem;
    file.close();
    // Read as loadImageDefault will load it.
    ImageInfo header;
    // A header counts only when valid is exactly 1; another nonzero value is refused too.
    if (!loadImageInfo(path, &header, kInfoFull, defaultFormatOptions().read) || header.valid != 1)
        return QStringLiteral("not a picture the readers take");
    return QString();
}

QString pictureLoadProblem(const QString& path) {
    const QString problem = pictureFileProblem(path);
    return problem.isEmpty() ? QStringLiteral("the picture is damaged") : problem;
}
