#pragma once
// What the image views and the histogram share about the clipping display.
#include <QMetaType>

struct BitmapDisplay {
    // Which clipped tones the clipping display marks.
    enum ClippingMode : int {
        ClipShadows = 1,
        ClipHighlights = 2,
        ClipShadowsAndHighlights = 3,
        ClipHighlightsPerChannel = 4,
    };
};

Q_DECLARE_METATYPE(BitmapDisplay::ClippingMode)
