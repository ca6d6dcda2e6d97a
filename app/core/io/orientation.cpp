/*
 * Brings a decoded image upright and keeps its stored orientation in step. autoRotateBitmap first
 * looks at the transform flags a reader left in the info record; unless they settle the matter, it
 * takes the orientation from Exif or else XMP, turns the pixels and may write the tag back as 1.
 * Without a bitmap it only predicts the final size. The resolution is taken over last, whichever
 * way the pixels went.
 */
#include "app/core/io/orientation.h"

#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/xmp/xmpdocument.h"

#include "lib/core/exif/exif.h"
#include "lib/core/metadata.h"

#include <utility>

namespace {

const char kXmpOrientation[] = "tiff.Orientation";

bool isLandscape(int32_t w, int32_t h) { return w > h; }
bool isPortrait(int32_t w, int32_t h) { return w < h; }
// One landscape and the other portrait.
bool crossShaped(int32_t w1, int32_t h1, int32_t w2, int32_t h2) {
    // A square is neither landscape nor portrait, so it never counts as crossed.
    return (isLandscape(w1, h1) && isPortrait(w2, h2)) || (isPortrait(w1, h1) && isLandscape(w2, h2));
}

void rotate(BitmapRecord* bm, int32_t angle, RotateProgressCallback progress, void* user) {
    transformRotate(bm, nullptr, angle, nullptr, progress, user);
}

// Applies one orientation to the pixels; returns its rotation code.
int32_t applyOrientation(BitmapRecord* bm, int32_t orientation, RotateProgressCallback progress, void* user) {
    switch (orientation) {
    case 2: transformFlipHorizontal(bm, nullptr, nullptr); return 0;
    case 3: rotate(bm, 180, progress, user); return 17;
    case 4: transformFlipVertical(bm, nullptr, nullptr); return 0;
    case 5:
        // Flip and turn together mirror the image across a diagonal; in the other order the result
        // would be that of case 7.
        transformFlipVertical(bm, nullptr, nullptr);
        rotate(bm, 90, progress, user);
        return 128;
    case 6: rotate(bm, 90, progress, user); return 1;
    case 7:
        transformFlipVertical(bm, nullptr, nullptr);
        rotate(bm, 270, progress, user);
        return 145;
    case 8: rotate(bm, 270, progress, user); return 16;
    default: return 0;
    }
}

// Gives the codes applyOrientation returns for the same values, without touching pixels, so the
// two tables must agree.
int32_t codeForSavedOrientation(int32_t saved) {
    switch (saved) {
    case 3: return 17;
    case 5: return 128;
    case 6: return 1;
    case 7: return 145;
    case 8: return 16;
    default: return 0;
    }
}

void takeExifResolution(BitmapRecord* bm, ImageInfo* info) {
    int32_t x = 0, y = 0;
    // The info record's chain comes first; the bitmap's may already have been detached. When
    // neither has a resolution the current one stays.
    const bool found = (info && info->info.metadata && exifFindResolution(info->info.metadata, &x, &y)) ||
                       exifFindResolution(bm->metadata, &x, &y);
    if (!found) return;
    bm->xDpi = x;
    bm->yDpi = y;
    if (info) {
        info->info.xDpi = int16_t(x);
        info->info.yDpi = int16_t(y);
    }
}

}  // namespace

// Exif wins, and XMP is asked only when Exif has no orientation. XMP text that is not a number
// yields 0 with true, which applyOrientation treats as nothing to do.
bool readImageOrientation(const MetadataBlock* chain, int32_t* value) {
    if (exifFindOrientation(chain, value)) return true;
    if (!metadataFind(const_cast<MetadataBlock*>(chain), kMetaXmp)) return false;
    const QString text = XmpDocument(chain).propertyText(kXmpOrientation);
    if (text.isEmpty()) return false;
    *value = text.toInt();
    return true;
}

void writeImageOrientation(MetadataBlock** head, int32_t value) {
    exifSetOrientation(*head, value);
    if (!metadataFind(*head, kMetaXmp)) return;
    XmpDocument document(*head);
    if (document.handle() == nullptr) return;  // a packet that does not parse is left as it is
    document.setPropertyByName(kXmpOrientation, QString::number(value));
    document.writeToChain(head);
}

// Returns true after a quarter turn asked for by the flags or an applied orientation from 2 to 8.
// An upright image, or a flip or half turn asked for by the flags, gives false. Only the tag step
// sets rotationCode to anything but 0.
bool autoRotateBitmap(BitmapRecord* bm, ImageInfo* info, const ReadOptions& options, bool resetTag,
                      bool detachMetadata, int32_t* rotationCode, RotateProgressCallback progress, void* user) {
    if (rotationCode) *rotationCode = 0;
    ImageInfoRecord* rec = info ? &info->info : nullptr;

    if (!bm) {
        // Size prediction only.
        if (!rec) return false;
        int32_t orientation = 0;
        if ((rec->transformFlags & (kReaderRotateMinus90 | kReaderRotate90 | kReaderUpright)) ||
            !options.useEXIFRotation || !exifFindOrientation(rec->metadata, &orientation))
            return false;
        // Orientations 5 to 8 include a quarter turn: 6000 x 4000 with orientation 6 is predicted
        // as 4000 x 6000. The result stays false because no pixels were turned.
        if (orientation >= 5 && orientation <= 8) std::swap(rec->width, rec->height);
        return false;
    }

    bool result = false;
    bool readerApplied = false;
    if (rec) {
        const uint32_t f = rec->transformFlags;
        if (f & kReaderUpright) {
            if (resetTag) writeImageOrientation(&bm->metadata, 1);
            readerApplied = true;
        } else if (f & (kReaderMirror | kReaderFlipVertical | kReaderRotate180)) {
            // Only the pointer is cleared and nothing is freed, so the chain needs another owner.
            if (detachMetadata) bm->metadata = nullptr;
            if (f & kReaderMirror)
                transformFlipHorizontal(bm, nullptr, nullptr);
            else if (f & kReaderFlipVertical)
                transformFlipVertical(bm, nullptr, nullptr);
            else
                rotate(bm, 180, progress, user);
            readerApplied = true;
        } else if ((f & (kReaderRotateMinus90 | kReaderRotate90 | kReaderRotateMinus90Mirror | kReaderRotate270)) &&
                   (crossShaped(bm->width, bm->height, rec->width, rec->height) ||
                    (bm->width == bm->height && rec->width != rec->height))) {
            // Reached only while the shapes show the turn still to be done, as with a 4000 x 3000
            // bitmap for a 3000 x 4000 record, or a square bitmap for a record that is not square.
            // Otherwise the tag step below decides.
            if (detachMetadata) bm->metadata = nullptr;
            if (f & kReaderRotateMinus90) {
                rotate(bm, -90, progress, user);
            } else if (f & kReaderRotate90) {
                rotate(bm, 90, progress, user);
            } else if (f & kReaderRotateMinus90Mirror) {
                rotate(bm, -90, progress, user);
                transformFlipHorizontal(bm, nullptr, nullptr);
            } else {
                rotate(bm, 270, progress, user);
            }
            result = true;
            readerApplied = true;
        }
    }

    if (!readerApplied && options.useEXIFRotation) {
        int32_t orientation = 0;
        if (readImageOrientation(bm->metadata, &orientation)) {
            if (detachMetadata) bm->metadata = nullptr;
            // A reader that turned the pixels itself leaves the record's shape crossed.
            if (rec && orientation != 0 && rec->width != bm->width &&
                crossShaped(rec->width, rec->height, bm->width, bm->height))
                orientation = 0;
            const int32_t code = applyOrientation(bm, orientation, progress, user);
            // Tag 1 turns nothing, so with a record the code comes from the orientation saved
            // there instead.
            if (rotationCode) *rotationCode = (orientation == 1 && rec) ? codeForSavedOrientation(rec->orientation) : code;
            result = orientation >= 2 && orientation <= 8;
            // After a quarter turn of 6000 x 4000 the bitmap is 4000 x 6000 and the record
            // follows. It also follows when the reader had turned the pixels itself.
            if (rec && crossShaped(rec->width, rec->height, bm->width, bm->height))
                std::swap(rec->width, rec->height);
            if (resetTag && result) writeImageOrientation(&bm->metadata, 1);
        }
    }

    if (options.useEXIFDpi) takeExifResolution(bm, info);
    return result;
}
