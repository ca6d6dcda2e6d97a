#pragma once
// Byte counts as the batch reports, the input list and the placeholders show them.
#include <QString>

// Splits a byte count into a number text and a translated unit ("Bytes",
// "KiB", "MiB", "GiB"). Holds no state, so any thread may call it.
void formatFileSize(qint64 bytes, QString& number, QString& unit);
// Number, one blank, unit.
QString fileSizeText(qint64 bytes);
