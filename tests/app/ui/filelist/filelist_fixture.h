#pragma once
// What the input-list tests share: a widget application with private folders,
// a started image library and XMP toolkit, default browser settings, small
// image files made on demand, and a wait for a model's loader pass.
#include <QApplication>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "lib/core/metadata.h"

class ItemModel;

// Readable failures for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{' << list.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace filelist_test {

// Folder of the whole test program (removed at its end).
QString scratchFolder();
// A PNG of the given size and colour, written once per name.
QString makeImage(const QString& name, int width, int height, QRgb colour = 0xff336699);
// An empty file.
QString makeFile(const QString& name);
// Runs start, then the event loop until the loader's next pass completes; false on
// time-out. Listening starts before start runs, so a quick pass is not missed.
bool runPass(ItemModel& model, const std::function<void()>& start, int timeoutMs = 30000);
// Runs the event loop until no result is pending.
void drainEvents();
// Builds a chain node of the kind holding bytes (appended to head).
void addNode(MetadataBlock** head, uint32_t kind, const QByteArray& bytes);
// Restores the browser settings to their stored defaults.
void resetBrowserSettings();

}  // namespace filelist_test
