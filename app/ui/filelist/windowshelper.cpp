#include "app/ui/filelist/windowshelper.h"

#include "app/platform/trash.h"
#include "app/ui/filelist/itemdata.h"

namespace WindowsHelper {

QPixmap winIconPixmap(const QString& path, int width, int height) { return ::winIconPixmap(path, width, height); }

bool moveToRecycleBin(QWidget*, const QString& path) { return moveFileToTrash(path); }

}  // namespace WindowsHelper
