// Maker notes: the seam where the per-maker decoders attach. Until they do,
// a maker note is recorded by the parse but not decoded.
#include "lib/core/exif/exif_internal.h"

void exifDecodeMakerNote(ExifParseState*) {}

void exifPostProcessMakerNotes(ExifDirectories*, int) {}

ExifTagRow* exifMakerNoteTable(uint32_t) { return nullptr; }
