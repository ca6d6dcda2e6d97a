/*
 * Names the temporary results folders by delivery mode and sweeps out old ones. The sweep builds
 * its name filters from the same prefixes, so a renamed prefix changes both.
 */
#include "app/ui/delivery/deliveryfolders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

QString deliveryFolderPrefix(int mode) {
    static const char* const prefixes[] = {"", "Tarvel_email_", "Tarvel_zip_", "Tarvel_convert_"};
    // The range test guards the array; an unknown mode gives an empty string.
    return mode >= 1 && mode <= 3 ? QLatin1String(prefixes[mode]) : QString();
}

QStringList removeStaleDeliveryFolders(qint64 maxAgeSecs) {
    QStringList removed;
    const QDir temp(QDir::tempPath());
    // With maxAgeSecs 3600 at 12:00 the limit is 11:00: a folder changed at 10:59 goes, one
    // changed at exactly 11:00 stays.
    const QDateTime limit = QDateTime::currentDateTime().addSecs(-maxAgeSecs);
    const QStringList filters{deliveryFolderPrefix(1) + QLatin1Char('*'), deliveryFolderPrefix(2) + QLatin1Char('*'),
                              deliveryFolderPrefix(3) + QLatin1Char('*')};
    for (const QFileInfo& info : temp.entryInfoList(filters, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        // Another user's folders are theirs; a young one may belong to a
        // delivery of another window that still runs.
        if (info.isSymLink() || info.ownerId() != ::getuid() || info.lastModified() >= limit) continue;
        if (QDir(info.absoluteFilePath()).removeRecursively()) removed << info.absoluteFilePath();
    }
    return removed;
}
