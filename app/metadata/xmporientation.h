#pragma once
// Gives the image I/O layer its XMP property access through XmpDocument,
// so that "tiff.Orientation" counts where the Exif tag is missing.
void installXmpPropertyAccess();
