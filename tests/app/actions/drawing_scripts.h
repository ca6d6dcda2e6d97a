#pragma once
// A script that draws text and frames, and a picture to run it on, for the
// tests that run the headless program on them.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace drawingscripts {
inline const QByteArray kScriptStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tarvel_script version=\"1.0\" name=\"m\">\n";

inline QByteArray outputElement(const QString& folder, const char* format) {
    return "<Output folder=\"" + folder.toUtf8() + "\" filename=\"{Filename}\" format=\"" + format +
           "\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\"/></Output>\n</Tarvel_script>\n";
}

inline QString writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Text whose size follows the picture (so no resolution enters it) with a
// shadow, over rounded anti-aliased frames.
inline const QByteArray kTextAndBorder =
    "<Text text=\"Brimsel 42\" position=\"4\" fontName=\"DejaVu Sans\" fontSize=\"20\" fontUnit=\"1\""
    " textColor=\"#c02010\" textOpacity=\"90\" antiAlias=\"true\" useShadow=\"true\" shadowColor=\"#203040\""
    " shadowBlur=\"2\" shadowOffsetX=\"2\" shadowOffsetY=\"2\"/>\n"
    "<Border frame1_width=\"5\" frame2_width=\"2\" frame3_width=\"-1\" frame1_color=\"#008000\""
    " frame2_color=\"#ffffff\" frame1_radius=\"6\" back_color=\"#000000\" enlarge=\"true\" antialias=\"true\"/>\n";

inline QImage gradientPicture() {
    QImage input(120, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) input.setPixel(x, y, qRgb(x * 2, y * 3, 128));
    return input;
}
}  // namespace drawingscripts
