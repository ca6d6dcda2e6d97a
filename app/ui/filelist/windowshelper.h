#pragma once
// The shell services the input list and the batch use, on this platform: a
// file's icon from the MIME database and the icon theme (the file icon
// provider as the fallback), and the freedesktop trash.
#include <QPixmap>
#include <QString>

class QWidget;

namespace WindowsHelper {
// Null when the theme and the provider have no icon for the file.
QPixmap winIconPixmap(const QString& path, int width, int height);
// True when the file went to the trash; a failure keeps it.
bool moveToRecycleBin(QWidget* widget, const QString& path);
}  // namespace WindowsHelper
