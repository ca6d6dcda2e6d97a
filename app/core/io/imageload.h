#pragma once
// The one road from a file to a bitmap: SVG through Qt, the library's load,
// XYB profiles back to sRGB, XMP sidecars, the Adobe RGB Exif rule, and the
// turn to upright.
#include <QByteArray>
#include <QString>

#include "lib/core/bitmap.h"

struct LoadRequest;
class ImageInfo;

// Why a load failed, as the library's reader told it: the cause it named and
// its own words, which it also said through the library's message sink.
struct LoadFailure {
    ImageFailure cause = kFailNone;  // none: the reader named no cause
    QString readerText;              // the reader's message; empty when it left none
    int systemError = 0;             // errno once the load gave up, for a file that could not be opened
};

// Under "Ignore read errors" a truncated or damaged file gives the rows read
// together with its error code (4 or 10): the bitmap is then complete in
// every other way (see loadKeptRows). A failed load fills failure (when given).
ImageResult loadImage(const QString& path, BitmapRecord* bitmap, const LoadRequest& request, ImageInfo* info,
                      LoadFailure* failure = nullptr);
// True when a failed load still handed over rows the caller should keep.
bool loadKeptRows(ImageResult result, const BitmapRecord* bitmap);
// Whether the chain's colour profile is an XYB one, whose pixels the load
// turns to sRGB after the library has read them.
bool chainHasXybProfile(const MetadataBlock* chain);
// loadImage with the program's own read options: for the pictures actions
// load beside the page (watermarks, masks, film tables), which no caller's
// options reach.
ImageResult loadImageDefault(const QString& path, BitmapRecord* bitmap, ImageInfo* info);

// Whether drawings can be drawn in this process: Qt draws their text with a
// GUI application's fonts, which a headless batch sets up only when it may
// need them.
bool drawingsCanBeDrawn();
// Draws an SVG file into `bitmap` (an empty record). With a target size the
// drawing lies on a checkerboard and is fitted into the box. With `contents`
// the drawing comes from those bytes, read from path by the caller.
bool renderSvg(const QString& path, BitmapRecord* bitmap, ImageInfo* info, int targetWidth, int targetHeight,
               const QByteArray* contents = nullptr);

// Puts the XMP sidecar of `path` (base.xmp, else name.ext.xmp) in front of the
// chain when its kind's switch allows; returns the sidecar's path or empty.
// With noFollow a sidecar that is a link is left out.
QString attachXmpSidecar(const QString& path, MetadataBlock** chain, const QByteArray& sidecarSwitches,
                         bool noFollow = false);

// Exif interoperability index "R03" without an ICC block: the Adobe RGB
// profile of the add-on folder is attached, or with `convert` applied.
void attachAdobeRgbProfile(BitmapRecord* bitmap, const LoadRequest& request, bool convert);
