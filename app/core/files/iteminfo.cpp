#include "app/core/files/iteminfo.h"

#include <QDir>

ItemInfo::~ItemInfo() = default;

ItemFileInfo::ItemFileInfo(const QString& path) : info(path) {}

ItemFileInfo::ItemFileInfo(const QFileInfo& info) : info(info) {}

ItemInfo* ItemFileInfo::clone() const { return new ItemFileInfo(info); }

void ItemFileInfo::setFile(const QString& name) {
    if (name.isEmpty())
        info = QFileInfo(info.filePath());
    else if (name.contains(QLatin1Char('/')))
        info.setFile(name);
    else
        info.setFile(info.dir(), name);
}
