#include "lib/core/writepipe.h"
#include "lib/formats/bindings.h"
#include "lib/formats/general/pdf_write.h"
#include "lib/formats/general/tiff_write.h"
#include "lib/formats/general/ico.h"
#include "lib/formats/general/layered.h"
#include "lib/formats/general/pcx.h"
#include "lib/formats/science/astro.h"

// Multi-page writers of the format modules, found by the registry short name
// of the save's format index ("tiff", "dcx", "ico", "psd", "pdf"). A module
// adds one line, for example:
//     {"tiff", tiffMultiPageOpen, tiffMultiPageAdd, tiffMultiPageClose},
namespace {

const MultiPageWriter kWriters[] = {
    {"tiff", tiffMultiPageOpen, tiffMultiPageAdd, tiffMultiPageClose},
    {"dcx", dcxMultiPageOpen, dcxMultiPageAdd, dcxMultiPageClose},
    {"ico", icoMultiPageOpen, icoMultiPageAdd, icoMultiPageClose},
    {"pdf", pdfMultiPageOpen, pdfMultiPageAdd, pdfMultiPageClose},
    {"psd", psdMultiPageOpen, psdMultiPageAdd, icoMultiPageClose},  // one close for both
};

}  // namespace

const MultiPageWriter* multiPageBuiltinWriters(size_t* count) {
    if (count) *count = sizeof kWriters / sizeof kWriters[0];
    return kWriters;
}

namespace {
// Writers that make files beside their target name them all beforehand.
const WrittenFilesNamer kNamers[] = {
    {"arcib", arcGridWrittenFiles},
};
}  // namespace

const WrittenFilesNamer* writtenFilesBuiltinNamers(size_t* count) {
    if (count) *count = sizeof kNamers / sizeof kNamers[0];
    return kNamers;
}
