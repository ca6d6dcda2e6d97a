// The writer matrix: every writer of the format table gets, through the
// headless batch, a picture of every kind (black and white, palette with 1,
// 2 and 16 transparent entries, grey, grey with alpha, RGB, RGBA with
// partial alpha, 16-bit RGB and CMYK, 23 x 13 pixels), and every writer of
// several pages gets mixes of pages (grey then colour, colour then grey,
// opaque then transparent, two sizes). Each output is read back by our
// reader under the writer's own suffix and, where one reads the format, by
// an independent reader, and held to what the format can hold:
// transparency stays transparent or the batch says what became of it, and
// colour stays colour or the batch says it was made grey.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "cli_fixture.h"

#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageload.h"
#include "app/core/io/loadrequest.h"
#include "lib/core/format_table.h"
#include "lib/ops/convert.h"
#include "tests/lib/formats/format_oracle.h"

namespace writer_matrix {

using fmtest::Bytes;

// One kind of input picture, as tests/data/writers/make-inputs.py draws it.
struct Input {
    const char* file;
    bool colour;  // not grey
};

const Input kInputs[] = {
    {"bilevel.png", false},       {"palette-clear1.png", true}, {"palette-clear2.png", true},
    {"palette-clear16.png", true}, {"grey.png", false},         {"greyalpha.png", false},
    {"rgb.png", true},            {"rgba.png", true},           {"rgb16.png", true},
    {"cmyk.tif", true},
};

const char* const kMixes[] = {"mix-grey-colour.tif", "mix-colour-grey.tif", "mix-opaque-transparent.tif",
                              "mix-sizes.tif"};

// 8-bit RGBA pixels.
struct Rgba {
    int width = 0, height = 0;
    Bytes px;
    const uint8_t* at(size_t i) const { return &px[4 * i]; }
    size_t count() const { return size_t(width) * size_t(height); }
};

// Our reader's page of a file, with the program's read options, as RGBA.
bool ourPage(const QString& file, int page, Rgba* out, int* pages = nullptr) {
    LoadRequest request(defaultFormatOptions().read);
    request.params.page = page;
    BitmapRecord bm{}, rgba{};
    ImageInfo info;
    if (loadImage(file, &bm, request, &info) != kImageOk) return false;
    if (pages) *pages = info.info.imageCount > 0 ? info.info.imageCount : 1;
    BitmapRecord eight{};
    if (bm.bitsPerComponent > 8 && convertReduceTo8Bits(&bm, &eight) == kImageOk) {
        bitmapFree(&bm);
        bm = eight;
    }
    const bool ok = convertBitmapType(&bm, &rgba, kTargetRgba, kDitherNone) == kImageOk;
    if (ok) {
        out->width = rgba.width;
        out->height = rgba.height;
        out->px.clear();
        for (int32_t y = 0; y < rgba.height; ++y)
            out->px.insert(out->px.end(), bitmapRow(&rgba, y), bitmapRow(&rgba, y) + size_t(rgba.width) * 4);
    }
    bitmapFree(&rgba);
    bitmapFree(&bm);
    return ok;
}

QString program(const char* name) {
    // Debian's own ImageMagick, not a wrapper in front of it.
    if (QLatin1String(name) == QLatin1String("convert") && QFileInfo(QStringLiteral("/usr/bin/convert")).isExecutable())
        return QStringLiteral("/usr/bin/convert");
    return QStandardPaths::findExecutable(QLatin1String(name));
}

bool run(const QString& tool, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(tool, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput();
    return ok;
}

bool readPam(const QString& file, Rgba* out) {
    return fmtest::readPamRgba(file.toStdString(), &out->width, &out->height, &out->px);
}

const char kPsdPages[] =
    "import sys\nfrom psd_tools import PSDImage\npsd = PSDImage.open(sys.argv[1])\n"
    "pages = [layer.topil() for layer in psd] + [psd.topil()]\n"
    "for i, im in enumerate(pages):\n    im = im.convert('RGBA')\n"
    "    open(sys.argv[2] % i, 'wb').write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\n"
    "TUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size + im.tobytes())\n";

// An independent reader's pages of a file (PDF pages drawn at 72 dpi,
// without alpha; PSD: the layers, then the merged image), as RGBA; empty
// when there is no reader for the format here or it refuses the file.
std::vector<Rgba> theirPages(const QString& format, const QString& file, const QString& scratch) {
    std::vector<Rgba> pages;
    QDir().mkpath(scratch);
    const QString pam = scratch + QStringLiteral("/their-%d.pam");
    if (format == QLatin1String("psd")) {
        if (!run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kPsdPages), file, pam}))
            return pages;
    } else if (format == QLatin1String("pcx") || format == QLatin1String("dcx")) {
        // ImageMagick turns black and white PCX pages over: pcxtoppm reads
        // them, a DCX's pages cut out at the offsets of its table.
        QFile f(file);
        if (program("pcxtoppm").isEmpty() || !f.open(QIODevice::ReadOnly)) return pages;
        const QByteArray d = f.readAll();
        std::vector<QByteArray> pcx;
        if (format == QLatin1String("pcx")) {
            pcx.push_back(d);
        } else {
            const auto u32 = [&d](int at) {
                return at + 4 > d.size() ? 0u : uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 |
                                                    uint32_t(uint8_t(d[at + 2])) << 16 | uint32_t(uint8_t(d[at + 3])) << 24;
            };
            for (int e = 4; u32(e) != 0; e += 4) {
                const uint32_t next = u32(e + 4);
                pcx.push_back(d.mid(int(u32(e)), next ? int(next - u32(e)) : -1));
            }
        }
        for (size_t i = 0; i < pcx.size(); ++i) {
            QProcess p;
            p.start(program("pcxtoppm"), QStringList());
            p.write(pcx[i]);
            p.closeWriteChannel();
            if (!p.waitForFinished(60000) || p.exitCode() != 0) return pages;
            QFile ppm(scratch + QStringLiteral("/page.ppm"));
            if (!ppm.open(QIODevice::WriteOnly)) return pages;
            ppm.write(p.readAllStandardOutput());
            ppm.close();
            if (!run(program("convert"), {ppm.fileName(), QStringLiteral("PAM:") + QString(pam).replace(QStringLiteral("%d"), QString::number(int(i)))}))
                return pages;
        }
    } else if (format == QLatin1String("pdf")) {
        // The pictures as stored (pdfimages), on pages of the size pdftoppm
        // draws at 72 dpi: poppler smooths a picture drawn at its own size,
        // so the drawn page is held to its size only.
        if (program("pdftoppm").isEmpty() || program("pdfimages").isEmpty() ||
            !run(program("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), file, scratch + QStringLiteral("/pdf")}) ||
            !run(program("pdfimages"), {QStringLiteral("-png"), file, scratch + QStringLiteral("/img")}))
            return pages;
        for (int i = 0;; ++i) {
            const QString ppm = scratch + QStringLiteral("/pdf-%1.ppm").arg(i + 1);
            const QString png = scratch + QStringLiteral("/img-%1.png").arg(i, 3, 10, QLatin1Char('0'));
            const QString one = QString(pam).replace(QStringLiteral("%d"), QString::number(i));
            Rgba drawn;
            if (!QFileInfo::exists(ppm) || !run(program("convert"), {ppm, QStringLiteral("PAM:") + one}) ||
                !readPam(one, &drawn) || !run(program("convert"), {png, QStringLiteral("PAM:") + one})) {
                QFile::remove(one);
                break;
            }
            Rgba stored;
            if (!readPam(one, &stored) || stored.width != drawn.width || stored.height != drawn.height) return {};
            QFile::remove(ppm);
            QFile::remove(png);
        }
    } else {
        // ImageMagick names a format by the file's extension; a few by a prefix.
        static const std::map<QString, QString> prefix = {{QStringLiteral("miff"), QStringLiteral("miff:")}};
        const auto p = prefix.find(format);
        if (program("convert").isEmpty() ||
            !run(program("convert"), {(p == prefix.end() ? QString() : p->second) + file, QStringLiteral("-depth"),
                                      QStringLiteral("8"), QStringLiteral("+adjoin"), QStringLiteral("PAM:") + pam}))
            return pages;
    }
    for (int i = 0;; ++i) {
        const QString one = QString(pam).replace(QStringLiteral("%d"), QString::number(i));
        Rgba page;
        if (!readPam(one, &page)) break;
        QFile::remove(one);
        pages.push_back(page);
    }
    return pages;
}

// The formats an independent reader here reads, alpha included where the
// format has it.
bool theyRead(const QString& format) {
    static const QStringList names = {"bmp", "gif", "png", "tiff", "sgi", "xpm", "miff", "tga", "ico", "pcx",
                                      "dcx", "psd", "pdf", "pnm", "ppm", "pgm", "pbm", "dpx", "webp"};
    return names.contains(format);
}

// What a batch said: each input's notes and the files saved for it.
struct Said {
    QMap<QString, QStringList> notes;
    QMap<QString, QStringList> saved;
};

Said parseReport(const QString& err, const QStringList& inputs) {
    Said said;
    QString current;
    for (const QString& line : err.split(QLatin1Char('\n'))) {
        for (const QString& input : inputs)
            if (line.startsWith(input + QLatin1Char(' ')) && line.endsWith(QStringLiteral(" : loaded"))) current = input;
        if (current.isEmpty()) continue;
        if (line.endsWith(QStringLiteral(" : saved"))) said.saved[current] << line.chopped(8);
        else if (line.startsWith(current + QStringLiteral(" : "))) said.notes[current] << line.mid(current.size() + 3);
    }
    return said;
}

// What the written page keeps of its input page: the transparent pixels
// (alpha 0), the partly transparent ones (alpha within 2), whether it has
// colour, and the largest colour difference over the pixels both show opaque.
struct Kept {
    bool clear = true, partial = true, colour = false, lightWhereClear = true;
    int worst = 0;
};

// Lossy coders move alpha too: by up to `slack`.
Kept compare(const Rgba& in, const Rgba& out, int slack = 2) {
    Kept k;
    for (size_t i = 0; i < in.count() && i < out.count(); ++i) {
        const uint8_t *a = in.at(i), *b = out.at(i);
        k.colour = k.colour || b[0] != b[1] || b[1] != b[2];
        if (a[3] == 0) {
            k.clear = k.clear && b[3] <= slack;
            if (b[3] > slack) k.lightWhereClear = k.lightWhereClear && b[0] > 200 && b[1] > 200 && b[2] > 200;
        } else if (a[3] < 255) {
            k.partial = k.partial && std::abs(int(a[3]) - int(b[3])) <= slack;
        } else if (b[3] == 255) {
            for (int c = 0; c < 3; ++c) k.worst = std::max(k.worst, std::abs(int(a[c]) - int(b[c])));
        }
    }
    return k;
}

// The same size, alpha and colour where opaque.
bool same(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (size_t i = 0; i < a.count(); ++i)
        if (a.at(i)[3] != b.at(i)[3] || (a.at(i)[3] == 255 && std::memcmp(a.at(i), b.at(i), 3) != 0)) return false;
    return true;
}

bool hasClear(const Rgba& im) {
    for (size_t i = 0; i < im.count(); ++i)
        if (im.at(i)[3] == 0) return true;
    return false;
}
bool hasPartial(const Rgba& im) {
    for (size_t i = 0; i < im.count(); ++i)
        if (im.at(i)[3] > 0 && im.at(i)[3] < 255) return true;
    return false;
}

// Formats that keep rows only: reading them back needs the geometry of the
// read settings (raw rows are taken here by their size); page descriptions
// are drawn anew by their readers.
bool readBack(const QString& format, int index) {
    static const QStringList skip = {"uyvy", "uyvyi", "pdf", "ps", "eps"};
    return formatCanRead(index) && !skip.contains(format);
}

// Raw rows as the writer's defaults lay them out: no header, one grey or
// three RGB bytes a pixel, interleaved.
bool rawRows(const QString& file, int width, int height, Rgba* out) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray d = f.readAll();
    const qint64 pixels = qint64(width) * height;
    const int bytes = d.size() == pixels ? 1 : d.size() == 3 * pixels ? 3 : 0;
    if (!bytes) return false;
    out->width = width;
    out->height = height;
    out->px.clear();
    for (qint64 i = 0; i < pixels; ++i)
        for (int c = 0; c < 4; ++c) out->px.push_back(c == 3 ? 255 : uint8_t(d[int(i * bytes + (bytes == 3 ? c : 0))]));
    return true;
}

// Two-level devices' files, which our reader shows in the device's own two colours.
bool deviceColours(const QString& format) {
    static const QStringList names = {"nlm", "otb"};
    return names.contains(format);
}

// How lossy writers may move colours: only lossless ones are held to the input.
// Radiance keeps linear light with one exponent a pixel: a channel far darker
// than its pixel's brightest keeps less of its precision.
bool lossy(const QString& format) {
    static const QStringList names = {"jpeg",   "jpegli", "guetzli", "webp",   "jp2", "avif", "heic",
                                      "jpegxl", "jxr",    "dds",     "psion5", "jif", "rad"};
    return names.contains(format);
}

class WriterMatrix : public LibraryScriptTest {
protected:
    QString data(const char* name) const {
        return QStringLiteral(BRIMSEL_SOURCE_DIR "/tests/data/writers/") + QLatin1String(name);
    }
    // Copies the inputs into the test's folder: outputs are named after them.
    QStringList copyInputs(const QStringList& names) {
        QDir().mkpath(path(QStringLiteral("in")));
        QStringList files;
        for (const QString& n : names) {
            files << path(QStringLiteral("in/") + n);
            if (!QFileInfo::exists(files.last())) {
                EXPECT_TRUE(QFile::copy(data(n.toLatin1().constData()), files.last()));
            }
        }
        return files;
    }
    ProgramRun convert(const QString& format, const QString& out, bool multipage, const QStringList& inputs) {
        QDir().mkpath(out);
        const QString script = writeFile(QStringLiteral("to-%1%2.qvb").arg(format, multipage ? QStringLiteral("-m") : QString()),
                                         "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"m\">\n<Output folder=\"" +
                                             out.toUtf8() + "\" filename=\"{Filename}\" format=\"" + format.toUtf8() +
                                             "\" case=\"0\" startIndex=\"1\"><Options overwrite=\"0\" keepMeta=\"true\"" +
                                             (multipage ? " multipage=\"true\"" : "") + "/></Output>\n</Tarvel_script>\n");
        return runProgram(QStringList{QStringLiteral("-cli"), script} + inputs);
    }
};

// A note on transparency names the writer and says what became of it.
bool saysTransparency(const QStringList& notes, const QString& writer, bool* clearKept) {
    for (const QString& n : notes) {
        if (n == QStringLiteral("The %1 writer cannot keep transparency: the transparent parts show white").arg(writer)) {
            *clearKept = false;
            return true;
        }
        if (n == QStringLiteral("The %1 writer keeps only fully transparent pixels: partly transparent ones were "
                                "composed on white")
                     .arg(writer)) {
            *clearKept = true;
            return true;
        }
    }
    return false;
}

bool saysGrey(const QStringList& notes, const QString& writer) {
    for (const QString& n : notes)
        if ((n.startsWith(QStringLiteral("Made grey in ")) || n.startsWith(QStringLiteral("Made black and white"))) &&
            n.contains(QStringLiteral(" the %1 writer takes").arg(writer)))
            return true;
    return false;
}

TEST_F(WriterMatrix, EveryWriterOnEveryKindOfPicture) {
    QStringList names;
    for (const Input& in : kInputs) names << QLatin1String(in.file);
    const QStringList inputs = copyInputs(names);
    std::vector<Rgba> sources(inputs.size());
    for (int i = 0; i < inputs.size(); ++i) ASSERT_TRUE(ourPage(inputs[i], 0, &sources[size_t(i)])) << names[i].toStdString();
    int writers = 0, checked = 0, independent = 0;
    // For reading the log: one line per writer, one letter per input: w written
    // as it came, s written with a note of what the writer could not hold,
    // r refused with the reason.
    QStringList table;
    for (int f = 0; f < formatCount(); ++f) {
        if (!formatCanWrite(f)) continue;
        const QString format = QString::fromLatin1(formatShortName(f));
        const QString writer = format.toUpper();
        ++writers;
        QString row = format.leftJustified(8);
        const QString out = path(QStringLiteral("out/") + format);
        const ProgramRun r = convert(format, out, false, inputs);
        ASSERT_TRUE(r.ran) << format.toStdString() << r.err.toStdString();
        const Said said = parseReport(r.err, inputs);
        for (int i = 0; i < inputs.size(); ++i) {
            const std::string where = format.toStdString() + " <- " + names[i].toStdString();
            const QStringList& notes = said.notes.value(inputs[i]);
            const QStringList files = said.saved.value(inputs[i]);
            row += files.isEmpty() ? QLatin1Char('r') : notes.isEmpty() ? QLatin1Char('w') : QLatin1Char('s');
            if (files.isEmpty()) {
                // Refused: said, with the writer's name.
                bool named = false;
                for (const QString& n : notes) named = named || n.startsWith(QStringLiteral("The %1 writer cannot take").arg(writer));
                EXPECT_TRUE(named) << where << ": no file and no reason\n" << r.err.toStdString();
                continue;
            }
            // The file the line names is there, under the writer's own suffix.
            const QString written = files.first();
            ASSERT_TRUE(QFileInfo(written).size() > 0) << where;
            const Rgba& in = sources[size_t(i)];
            if (!readBack(format, f)) {
                // A document our reader does not take back: the independent
                // reader's picture is the input's where it is opaque.
                if (!theyRead(format)) continue;
                const std::vector<Rgba> theirs = theirPages(format, written, path(QStringLiteral("scratch")));
                ASSERT_EQ(1u, theirs.size()) << where;
                ++independent;
                ASSERT_EQ(in.width, theirs[0].width) << where;
                const Kept k = compare(in, theirs[0]);
                EXPECT_EQ(k.colour || !kInputs[i].colour, true) << where << ": colour lost";
                if (notes.isEmpty() && names[i] != "cmyk.tif") {
                    EXPECT_LE(k.worst, 2) << where;
                }
                continue;
            }
            Rgba back;
            if (format.startsWith(QLatin1String("raw")))
                ASSERT_TRUE(rawRows(written, in.width, in.height, &back)) << where;
            else
                ASSERT_TRUE(ourPage(written, 0, &back)) << where << ": our reader refuses " << written.toStdString();
            ASSERT_EQ(in.width, back.width) << where;
            ASSERT_EQ(in.height, back.height) << where;
            ++checked;
            const Kept k = compare(in, back, lossy(format) ? 24 : 2);
            // Transparency: kept, or said with what became of it.
            if (hasClear(in) || hasPartial(in)) {
                bool clearKept = false;
                if (saysTransparency(notes, writer, &clearKept)) {
                    EXPECT_EQ(clearKept, hasClear(in) && k.clear) << where << ": the note does not say what the file holds";
                    if (!clearKept && !deviceColours(format)) {
                        EXPECT_TRUE(k.lightWhereClear) << where << ": transparent parts are not white";
                    }
                } else {
                    EXPECT_TRUE(k.clear && (k.partial || !hasPartial(in)))
                        << where << ": transparency lost without a word\n" << notes.join(QLatin1Char('\n')).toStdString();
                }
            }
            // Colour stays colour, or the batch says it became grey; a writer
            // of one band a file (ArcInfo grids) keeps colour in several.
            if (kInputs[i].colour && !k.colour && files.size() == 1) {
                EXPECT_TRUE(saysGrey(notes, writer)) << where << ": colour lost without a word";
            }
            // Lossless writers keep the opaque pixels, or said they reduced
            // them (CMYK reaches the writer through its profile, which our
            // plain reading of the input here does not take).
            if (!lossy(format) && !deviceColours(format) && k.colour && notes.isEmpty() && names[i] != "cmyk.tif") {
                EXPECT_EQ(0, k.worst) << where;
            }
            if (!theyRead(format)) continue;
            const std::vector<Rgba> theirs = theirPages(format, written, path(QStringLiteral("scratch")));
            ASSERT_FALSE(theirs.empty()) << where << ": the independent reader refuses " << written.toStdString();
            const Rgba& their = theirs.back();  // PSD: the merged image; others: the one page
            ++independent;
            ASSERT_EQ(back.width, their.width) << where;
            ASSERT_EQ(back.height, their.height) << where;
            // The same picture where ours is opaque; the same transparency where
            // the reader takes it (PDF pages are drawn without).
            const Kept same = compare(back, their);
            EXPECT_LE(same.worst, 2) << where << ": the readers see different colours";
            if (format != QLatin1String("pdf") && hasClear(back)) {
                EXPECT_TRUE(same.clear) << where << ": the independent reader shows transparent pixels";
            }
        }
        table << row;
    }
    EXPECT_GT(writers, 60);
    std::printf("%d writers, %d files read back, %d also by an independent reader\n", writers, checked, independent);
    std::printf("inputs: %s\n%s\n", names.join(QLatin1Char(' ')).toUtf8().constData(),
                table.join(QLatin1Char('\n')).toUtf8().constData());
}

// Every writer of several pages, on mixes of pages: one file with every
// page, each as it went in (its size, colour and transparency, or white
// under transparency the format cannot hold, said).
TEST_F(WriterMatrix, EveryMultiPageWriterOnMixesOfPages) {
    QStringList names;
    for (const char* m : kMixes) names << QLatin1String(m);
    const QStringList inputs = copyInputs(names);
    for (int f = 0; f < formatCount(); ++f) {
        if (!formatCanWrite(f) || !formatIsMultiPage(f)) continue;
        const QString format = QString::fromLatin1(formatShortName(f));
        const QString out = path(QStringLiteral("pages/") + format);
        const ProgramRun r = convert(format, out, true, inputs);
        ASSERT_TRUE(r.ran) << format.toStdString();
        EXPECT_EQ(0, r.status) << format.toStdString() << "\n" << r.err.toStdString();
        const Said said = parseReport(r.err, inputs);
        for (int i = 0; i < inputs.size(); ++i) {
            const std::string where = format.toStdString() + " <- " + names[i].toStdString();
            const QStringList files = said.saved.value(inputs[i]);
            ASSERT_EQ(1, files.size()) << where << "\n" << r.err.toStdString();
            std::vector<Rgba> pages(2);
            for (int p = 0; p < 2; ++p) ASSERT_TRUE(ourPage(inputs[i], p, &pages[size_t(p)])) << where;
            const bool transparent = hasClear(pages[1]);
            bool clearKept = true;
            const bool noted = saysTransparency(said.notes.value(inputs[i]), format.toUpper(), &clearKept);
            EXPECT_EQ(noted, transparent && !formatAcceptsFourChannel(f)) << where;
            // Our pages; a document's merged image (PSD) is its first.
            std::vector<Rgba> ours;
            if (readBack(format, f)) {
                int count = 0;
                Rgba page;
                ASSERT_TRUE(ourPage(files.first(), 0, &page, &count)) << where;
                ASSERT_EQ(2, count) << where;
                ours.push_back(page);
                ASSERT_TRUE(ourPage(files.first(), 1, &page)) << where;
                ours.push_back(page);
                if (format == QLatin1String("psd")) std::swap(ours[0], ours[1]);
            }
            std::vector<Rgba> theirs = theirPages(format, files.first(), path(QStringLiteral("scratch")));
            if (!theirs.empty()) {
                ASSERT_EQ(2u, theirs.size()) << where;
            }
            for (const std::vector<Rgba>* read : {&ours, &theirs}) {
                const char* who = read == &ours ? "ours" : "theirs";
                std::vector<Rgba> got = *read;
                // Icons list their images by depth and size: each input page
                // is one of them.
                if (format == QLatin1String("ico") && got.size() == 2 && !same(pages[0], got[0]))
                    std::swap(got[0], got[1]);
                for (size_t p = 0; p < got.size(); ++p) {
                    SCOPED_TRACE(std::string(who) + " page " + std::to_string(p));
                    ASSERT_EQ(pages[p].width, got[p].width) << where;
                    ASSERT_EQ(pages[p].height, got[p].height) << where;
                    const Kept k = compare(pages[p], got[p]);
                    EXPECT_EQ(0, k.worst) << where;
                    const Kept back = compare(got[p], pages[p]);
                    EXPECT_EQ(k.colour, back.colour) << where << ": colour differs";
                    if (!hasClear(pages[p])) continue;
                    // PDF pages are drawn opaque; elsewhere what the format holds stays.
                    if (formatAcceptsFourChannel(f) && format != QLatin1String("pdf")) {
                        EXPECT_TRUE(k.clear) << where;
                        EXPECT_TRUE(k.partial) << where;
                    } else {
                        EXPECT_TRUE(k.lightWhereClear) << where << ": not white under transparency";
                    }
                }
            }
        }
    }
}

}  // namespace writer_matrix
