#include "lib/formats/tiff/tiff_directory.h"

#include <cstdlib>

void tiffDirectoryDefaults(TiffDirectory* dir) {
    dir->bitsPerSample = 1;
    dir->samplesPerPixel = 1;
    dir->planarConfig = 1;
    dir->bitsPerPixel = 1;
    dir->compression = 1;
    dir->predictor = 1;
    dir->photometric = 1;
    dir->fillOrder = 1;
    dir->resolutionUnit = 2;
    dir->stripCount = 1;
    dir->stripByteCounts = -1;
    dir->ycbcrSubsampling[0] = 1;
    dir->ycbcrSubsampling[1] = 1;
    dir->ycbcrCoefficients[0] = 0.299f;
    dir->ycbcrCoefficients[1] = 0.587f;
    dir->ycbcrCoefficients[2] = 0.114f;
    dir->jpegInterchangeOffset = -1;
}
