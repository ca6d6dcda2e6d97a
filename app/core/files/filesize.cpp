/*
 * Picks the largest binary unit that the count exceeds and formats the number for it, with two
 * decimals for units above bytes.
 */
#include "app/core/files/filesize.h"

#include <QCoreApplication>

void formatFileSize(qint64 bytes, QString& number, QString& unit) {
    const double n = double(bytes);
    // The limits are exclusive: 1024 stays 1024 Bytes, 1536 becomes 1.50 KiB and 1048576 still
    // reads 1024.00 KiB. Negative counts fall through to Bytes.
    if (bytes > 1073741824) {
        number = QStringLiteral("%1").arg(n / 1073741824.0, 0, 'f', 2);
        unit = QCoreApplication::translate("Misc", "GiB");
    } else if (bytes > 1048576) {
        number = QStringLiteral("%1").arg(n / 1048576.0, 0, 'f', 2);
        unit = QCoreApplication::translate("Misc", "MiB");
    } else if (bytes > 1024) {
        number = QStringLiteral("%1").arg(n / 1024.0, 0, 'f', 2);
        unit = QCoreApplication::translate("Misc", "KiB");
    } else {
        number = QStringLiteral("%1").arg(bytes);
        unit = QCoreApplication::translate("Misc", "Bytes");
    }
}

QString fileSizeText(qint64 bytes) {
    QString number, unit;
    formatFileSize(bytes, number, unit);
    return number + QLatin1Char(' ') + unit;
}
