#include "app/core/files/pathsplit.h"

void splitPath(const QString& path, QString* folder, QString* baseName, QString* extension) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (folder) *folder = path.left(slash + 1);
    if (baseName) *baseName = dot < 0 ? name : name.left(dot);
    if (extension) *extension = dot < 0 ? QString() : name.mid(dot + 1);
}
