#pragma once
// The pictures of the loader thread beyond a file's own reduced load: a
// folder drawn with its "folder.jpg" or its first pictures laid on it, and
// the freedesktop thumbnail cache as the fallback for files the library
// cannot reduce.
#include <QImage>
#include <QString>

#include <atomic>

#include "lib/core/bitmap.h"

struct BrowserSettings;
struct ReadOptions;

// Paints the folder shape over the whole RGB canvas.
void drawFolderBackground(BitmapRecord* canvas, const BrowserSettings& settings);
// Lays the picture at path (when it exists and loads with the read options)
// on the drawn folder.
bool loadFolderImage(const QString& path, BitmapRecord* canvas, int canvasWidth, int canvasHeight,
                     const BrowserSettings& settings, const ReadOptions& read);
// The folder's thumbnail fitted into w x h in canvas (an empty record, which
// the caller frees), its pictures loaded, sharpened and corrected as the read
// options' thumbnail switches say. False when stop was raised or the canvas
// could not be allocated.
bool makeFolderThumbnail(const QString& folder, int width, int height, BitmapRecord* canvas,
                         const BrowserSettings& settings, const ReadOptions& read, const std::atomic<bool>* stop);
// A valid entry of the user's freedesktop thumbnail cache for the file (read
// only), fitted into w x h; null when there is none or it is stale.
QImage cachedShellThumbnail(const QString& path, int width, int height);
