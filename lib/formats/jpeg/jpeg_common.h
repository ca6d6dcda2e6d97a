#pragma once
// What the JPEG reader and writer share: the error manager whose exit jumps
// back into the calling stage. The jump lands only in C-style frames that own
// no C++ objects, so nothing is skipped that needs a destructor.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// How an error exit turns libjpeg's message code into the caller's value.
enum JpegErrorMap : int {
    kJpegMapRead = 0,      // kImageCorrupt empty/unsupported process, -1 unknown marker, else kImageNotRecognised
    kJpegMapEmbedded = 1,  // too few scanlines returns; else kImageNoMemory
    kJpegMapThumbnail = 2, // kImageCorrupt unsupported process, else kImageNotRecognised
    kJpegMapWrite = 3,     // kImageCodecError
};

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int map;     // JpegErrorMap
    int code;    // the mapped value of the last error
    int damage;  // the first warning that says the coded data are corrupt (a JWRN_ code), else 0
    char damageText[JMSG_LENGTH_MAX];  // its words
};

// The luma sampling of a chroma subsampling choice (SaveParams::jpegSubsampling:
// 0 4:2:0, 1 4:2:2, 2 4:4:4); false for any other value.
inline bool jpegSamplingOf(int choice, int* h, int* v) {
    static const int kH[3] = {2, 2, 1}, kV[3] = {2, 1, 1};
    if (choice < 0 || choice > 2) return false;
    *h = kH[choice];
    *v = kV[choice];
    return true;
}

// Standard manager, silent warnings, trace level 0, exit by jump.
jpeg_error_mgr* jpegInitErrors(JpegErrorManager* manager, int map);

// Bytes libjpeg may allocate for one image: enough for the largest image the
// library caps allow, so hostile headers fail inside libjpeg, not in the allocator.
long jpegMemoryLimit();
