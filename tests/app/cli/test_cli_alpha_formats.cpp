// Alpha and depth through the headless batch, in the layered, render, HDR,
// bitmap and icon formats: files made by GIMP, ImageMagick, oiiotool and
// Pillow (or built here byte by byte where no tool writes the layout) are
// converted by the real program and compared with the same tool's decode,
// alpha included; our writers' files are read back by those tools.
#include <QCoreApplication>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_fixture.h"

#include "lib/core/bitmap.h"
#include "lib/core/load.h"
#include "lib/ops/convert.h"
#include "app/core/imageload.h"

namespace alpha_formats {

bool haveProgram(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

// An 8-bit RGBA picture as a decoder gave it.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // R, G, B, A
    const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// A file as our own reader gives it (as the batch reads its input), made RGBA.
bool ourRgba(const QString& file, Rgba* out) {
    BitmapRecord loaded{}, rgba{};
    if (loadImageDefault(file, &loaded, nullptr) != kImageOk) return false;
    const bool ok = convertBitmapType(&loaded, &rgba, kTargetRgba, kDitherNone) == kImageOk;
    bitmapFree(&loaded);
    if (!ok) return false;
    out->width = rgba.width;
    out->height = rgba.height;
    out->px.resize(size_t(rgba.width) * rgba.height * 4);
    for (int32_t y = 0; y < rgba.height; ++y)
        std::memcpy(&out->px[size_t(y) * rgba.width * 4], bitmapRow(&rgba, y), size_t(rgba.width) * 4);
    bitmapFree(&rgba);
    return true;
}

// Runs a program that writes a PNG (an independent decoder's view of a file,
// unassociated alpha) and reads that PNG.
bool toolRgba(const QString& program, const QStringList& arguments, const QString& png, Rgba* out,
              QString* error) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    if (!ourRgba(png, out)) {
        *error = QStringLiteral("cannot read ") + png;
        return false;
    }
    return true;
}

// How far two pictures are apart: alpha everywhere; straight colour where
// both alphas are at least minAlpha, or colour weighted by alpha elsewhere
// (where the colour of a nearly transparent pixel says little).
struct Distance {
    bool sameSize = false;
    int alpha = 0, colour = 0, weighted = 0;
    QString worst;  // where the colour differs most
};

Distance distance(const Rgba& a, const Rgba& b, int minAlpha) {
    Distance d;
    d.sameSize = a.width == b.width && a.height == b.height && a.width > 0;
    if (!d.sameSize) {
        d.worst = QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width).arg(a.height).arg(b.width).arg(b.height);
        return d;
    }
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t *p = a.at(x, y), *q = b.at(x, y);
            d.alpha = std::max(d.alpha, std::abs(p[3] - q[3]));
            for (int c = 0; c < 3; ++c) {
                const int w = int(std::lround(std::fabs(p[c] * p[3] / 255.0 - q[c] * q[3] / 255.0)));
                d.weighted = std::max(d.weighted, w);
                if (p[3] < minAlpha || q[3] < minAlpha) continue;
                const int diff = std::abs(p[c] - q[c]);
                if (diff > d.colour) {
                    d.colour = diff;
                    d.worst = QStringLiteral("(%1,%2): %3,%4,%5,%6 vs %7,%8,%9,%10")
                                  .arg(x).arg(y).arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3])
                                  .arg(q[0]).arg(q[1]).arg(q[2]).arg(q[3]);
                }
            }
        }
    return d;
}

std::ostream& operator<<(std::ostream& os, const Distance& d) {
    return os << "alpha " << d.alpha << ", colour " << d.colour << ", weighted " << d.weighted << " at "
              << d.worst.toStdString();
}

class CliAlphaFormats : public LibraryScriptTest {
protected:
    // Converts the inputs to `format` in one batch run into folder `name`;
    // the batch must convert every file.
    QString convert(const QString& format, const QStringList& inputs, const QString& name) {
        const QString out = path(name);
        QDir().mkpath(out);
        const QString script =
            writeFile(name + QStringLiteral(".qvb"),
                      "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"a\">\n<Output folder=\"" +
                          out.toUtf8() + "\" filename=\"{Filename}\" format=\"" + format.toUtf8() +
                          "\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\" keepMeta=\"true\"/>"
                          "</Output>\n</Tarvel_script>\n");
        const ProgramRun run = runProgram(QStringList{QStringLiteral("-cli"), script} + inputs);
        EXPECT_EQ(run.status, 0) << format.toStdString() << "\n" << run.err.toStdString();
        lastRun = run.err;
        return out;
    }
    // The output of `input` in folder `out` with extension `ext`.
    static QString output(const QString& out, const QString& input, const QString& ext) {
        return out + QLatin1Char('/') + QFileInfo(input).completeBaseName() + QLatin1Char('.') + ext;
    }
    // Runs a helper program (fixture maker) that must succeed.
    static void make(const QString& program, const QStringList& arguments) {
        QProcess p;
        p.start(program, arguments);
        ASSERT_TRUE(p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << "\n"
            << p.readAllStandardError().toStdString();
    }
    static void python(const char* code, const QStringList& arguments) {
        make(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QLatin1String(code)} + arguments);
    }
    QString lastRun;
};

QString gimpData(const QString& name) { return QStringLiteral(BRIMSEL_SOURCE_DIR "/tests/data/gimp/") + name; }

}  // namespace alpha_formats

using namespace alpha_formats;

// GIMP's own files, single layers and composites, in every precision, with
// soft edges and layer masks: their PNG output matches GIMP's export of the
// same picture within 2 levels, alpha included.
TEST_F(CliAlphaFormats, GimpFilesKeepAlphaAndMasks) {
    const QStringList stems = {
        QStringLiteral("xcf-soft-u8"),         QStringLiteral("xcf-soft-u16"),      QStringLiteral("xcf-soft-u16-linear"),
        QStringLiteral("xcf-soft-half"),       QStringLiteral("xcf-soft-float"),    QStringLiteral("xcf-mask-u8"),
        QStringLiteral("xcf-mask-u16"),        QStringLiteral("xcf-mask-half"),     QStringLiteral("xcf-mask-u8-over"),
        QStringLiteral("xcf-mask-u16-over"),   QStringLiteral("xcf-mask-half-over"), QStringLiteral("xcf-grey-soft-u16"),
        QStringLiteral("xcf-alpha"),           QStringLiteral("xcf-u16"),           QStringLiteral("xcf-float")};
    QStringList inputs;
    for (const QString& s : stems) inputs << gimpData(s + QStringLiteral(".xcf"));
    const QString out = convert(QStringLiteral("png"), inputs, QStringLiteral("xcf"));
    for (const QString& s : stems) {
        SCOPED_TRACE(s.toStdString());
        Rgba ours, gimp;
        ASSERT_TRUE(ourRgba(output(out, s, QStringLiteral("png")), &ours));
        ASSERT_TRUE(ourRgba(gimpData(s + QStringLiteral("-ref.png")), &gimp));
        const Distance d = distance(ours, gimp, 256);
        EXPECT_TRUE(d.sameSize && d.alpha <= 2 && d.weighted <= 2) << d;
    }
}
