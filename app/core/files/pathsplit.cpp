#include "app/core/files/pathsplit.h"

void splitPath(const QString& path, QString* folder, QString* baseName, QString* extension) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (folder) *folder = path.left(slash + 1);
    if (baseName) *baseName = dot < 0 ? name : name.left(dot);
    if (extension) *extension = dot < 0 ? QString() : name.mid(dot + 1);
}

int nameExtensionDot(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 == name.size()) return dot;
    for (int i = dot + 1; i < name.size(); ++i)
        if (!name.at(i).isDigit() || name.at(i).unicode() > '9') return dot;
    return -1;
}
