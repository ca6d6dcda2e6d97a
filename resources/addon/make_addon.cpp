// Draws the add-on content that ships beside the program: the sample picture
// the look pickers render their thumbnails from, a few masks for Add mask and
// the film look-up tables (level-8 Hald images) with their list thumbnails.
// Everything is computed here, so the output is the same on every build.
//
//   make_addon OUTPUT_FOLDER     writes OUTPUT_FOLDER/AddOn/...
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using Colour = std::function<void(double& r, double& g, double& b)>;

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
int toByte(double v) { return int(std::lround(clamp01(v) * 255.0)); }
double smooth(double edge0, double edge1, double x) {
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// A small landscape: sky, sun, hills, a lake and a red house, so that every
// look has colours, skin-like tones, greens and highlights to work on.
QImage samplePicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width, v = (y + 0.5) / height;
            double r = 0.35 + 0.35 * v, g = 0.55 + 0.3 * v, b = 0.95 - 0.1 * v;  // sky
            const double sun = std::hypot(u - 0.78, (v - 0.22) * height / width);
            if (sun < 0.08) r = 1.0, g = 0.9, b = 0.45;
            else if (sun < 0.14) {
                const double glow = 1 - (sun - 0.08) / 0.06;
                r += (1.0 - r) * glow * 0.6, g += (0.85 - g) * glow * 0.6, b += (0.5 - b) * glow * 0.6;
            }
            const double far = 0.5 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 23.0);
            if (v > far) r = 0.3, g = 0.45, b = 0.55;  // distant hills
            const double near = 0.62 + 0.1 * std::sin(u * 4.0 + 1.0);
            if (v > near) {
                const double shade = 0.8 + 0.2 * std::sin(u * 40.0) * std::sin(v * 30.0);
                r = 0.25 * shade, g = 0.6 * shade, b = 0.2 * shade;  // meadow
            }
            if (v > 0.82 && u < 0.45) {  // lake
                const double ripple = 0.05 * std::sin(u * 60.0 + v * 20.0);
                r = 0.15 + ripple, g = 0.35 + ripple, b = 0.7 + ripple;
            }
            if (u > 0.55 && u < 0.72 && v > 0.58 && v < 0.78) r = 0.8, g = 0.2, b = 0.15;  // house
            if (v > 0.48 && v <= 0.58 && std::fabs(u - 0.635) < (v - 0.48) * 1.0) r = 0.45, g = 0.25, b = 0.2;  // roof
            if (u > 0.61 && u < 0.66 && v > 0.68 && v < 0.78) r = 0.95, g = 0.85, b = 0.7;  // lit door
            image.setPixel(x, y, qRgb(toByte(r), toByte(g), toByte(b)));
        }
    }
    return image;
}

// Grey masks: white keeps the picture, black gives the colour or transparency.
struct Mask {
    const char* name;
    std::function<double(double u, double v)> level;  // u, v in -1..1
};

const Mask kMasks[] = {
    {"oval", [](double u, double v) { return 1 - smooth(0.85, 0.95, std::hypot(u, v)); }},
    {"soft oval", [](double u, double v) { return 1 - smooth(0.4, 1.1, std::hypot(u, v)); }},
    {"rounded", [](double u, double v) {
         const double qx = std::max(std::fabs(u) - 0.65, 0.0), qy = std::max(std::fabs(v) - 0.65, 0.0);
         return 1 - smooth(0.2, 0.25, std::hypot(qx, qy));
     }},
    {"fade bottom", [](double, double v) { return 1 - smooth(0.0, 1.0, v); }},
    {"diamond", [](double u, double v) { return 1 - smooth(0.85, 0.9, std::fabs(u) + std::fabs(v)); }},
};

QImage maskImage(const Mask& mask, int size) {
    QImage image(size, size, QImage::Format_Grayscale8);
    for (int y = 0; y < size; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size; ++x)
            line[x] = uchar(toByte(mask.level((x + 0.5) * 2 / size - 1, (y + 0.5) * 2 / size - 1)));
    }
    return image;
}

// Film looks as colour functions on 0..1 channels.
double curve(double x, double contrast, double pivot = 0.5) {
    // An S-curve around the pivot; contrast 1 is the identity.
    const double t = (x - pivot) * contrast;
    return clamp01(pivot + t / (1 + std::fabs(t) * (contrast - 1) * 0.5));
}
double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

struct Film {
    const char* name;
    Colour apply;
};

const Film kFilms[] = {
    {"Warm Negative", [](double& r, double& g, double& b) {
         r = curve(r * 1.06 + 0.03, 1.15), g = curve(g * 1.02 + 0.01, 1.1), b = curve(b * 0.88, 1.05);
     }},
    {"Cool Slide", [](double& r, double& g, double& b) {
         const double y = luma(r, g, b);
         r = curve(y + (r - y) * 1.25 - 0.02, 1.35), g = curve(y + (g - y) * 1.25, 1.3);
         b = curve(y + (b - y) * 1.25 + 0.04, 1.3);
     }},
    {"Faded Print", [](double& r, double& g, double& b) {
         const double y = luma(r, g, b);
         r = 0.1 + 0.82 * (y + (r - y) * 0.7), g = 0.08 + 0.8 * (y + (g - y) * 0.7);
         b = 0.12 + 0.74 * (y + (b - y) * 0.7);
     }},
    {"Cross Process", [](double& r, double& g, double& b) {
         r = curve(r, 1.5, 0.45), g = curve(g * 1.05, 1.25, 0.5), b = clamp01(0.15 + b * 0.7);
     }},
    {"Black and White", [](double& r, double& g, double& b) {
         r = g = b = curve(0.35 * r + 0.5 * g + 0.15 * b, 1.3);
     }},
};

// A level-8 Hald image: 64 levels per channel, colour index r + 64 g + 4096 b
// running row by row through 512 x 512 pixels.
QImage haldTable(const Colour& look) {
    QImage image(512, 512, QImage::Format_RGB32);
    for (int i = 0; i < 64 * 64 * 64; ++i) {
        double r = (i % 64) / 63.0, g = (i / 64 % 64) / 63.0, b = (i / 4096) / 63.0;
        look(r, g, b);
        image.setPixel(i % 512, i / 512, qRgb(toByte(r), toByte(g), toByte(b)));
    }
    return image;
}

QImage applyLook(const QImage& source, const Colour& look) {
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            double r = qRed(p) / 255.0, g = qGreen(p) / 255.0, b = qBlue(p) / 255.0;
            look(r, g, b);
            image.setPixel(x, y, qRgb(toByte(r), toByte(g), toByte(b)));
        }
    return image;
}

bool save(const QImage& image, const QString& path, const char* format) {
    if (image.save(path, format)) return true;
    std::fprintf(stderr, "make_addon: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_addon OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/AddOn"));
    for (const char* sub : {"Thumbs", "Masks", "clut"})
        if (!root.mkpath(QLatin1String(sub))) {
            std::fprintf(stderr, "make_addon: cannot make %s/%s\n", qPrintable(root.path()), sub);
            return 1;
        }
    bool ok = true;
    const QImage sample = samplePicture(160, 120);
    ok &= save(sample, root.filePath(QStringLiteral("Thumbs/org.png")), "PNG");
    for (const Mask& mask : kMasks)
        ok &= save(maskImage(mask, 256), root.filePath(QStringLiteral("Masks/%1.png").arg(QLatin1String(mask.name))),
                   "PNG");
    const QImage thumbSource = sample.scaled(96, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    for (const Film& film : kFilms) {
        const QString base = root.filePath(QStringLiteral("clut/%1").arg(QLatin1String(film.name)));
        ok &= save(haldTable(film.apply), base + QStringLiteral(".png"), "PNG");
        ok &= save(applyLook(thumbSource, film.apply), base + QStringLiteral(".thumb.jpg"), "JPEG");
    }
    return ok ? 0 : 1;
}
