#pragma once
// The shell services the input list and the batch use, on this platform: a
// file's icon from the MIME database and the icon theme (the file icon
// provider as the fallback), and the freedesktop trash.
//
// Looking an icon up touches the file (a stat, an icon file read), which can
// hang on a dead network mount, so each request runs on a worker thread while
// the GUI thread waits with a deadline; a worker that misses it is abandoned
// and the next request starts a new one.
#include <QImage>
#include <QPixmap>
#include <QString>

class QWidget;

namespace WindowsHelper {

// What the worker finds for a file: the picture of an icon location, or the
// theme names of the file's type. Null when there is nothing to show.
struct ShellIcon {
    QImage image;
    QString themeName;
    QString genericName;
    bool folder = false;
    bool found = false;
    bool isNull() const { return !found; }
};

// GUI thread only. Null when the lookup failed or took longer than the limit.
ShellIcon winIcon(const QString& path, int width, int height, int timeLimitMs);
// winIcon with a limit of 5 s, drawn at the size; null when there is no icon.
QPixmap winIconPixmap(const QString& path, int width, int height);
// True when the file went to the trash; a failure keeps it.
bool moveToRecycleBin(QWidget* widget, const QString& path);

// "file,index" names an icon inside a file when its last comma stands after
// the last full stop (and not first): true with the two parts, the index 0
// when it is not a number.
bool splitIconLocation(const QString& path, QString* file, int* index);

// The lookup the worker runs; tests put a slow one in its place. Null
// restores the shell's own. Returns the one it replaces.
using IconLookup = ShellIcon (*)(const QString& path, int width, int height);
IconLookup setIconLookup(IconLookup lookup);
// The worker the next request goes to (null before the first one and after a
// time-out); for tests.
const void* currentIconWorker();

}  // namespace WindowsHelper
