#pragma once
// Chains, packets, IPTC fixtures and outside-tool helpers for the metadata tests.
#include "app/xmp/xmpdocument.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/metadata_types.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A metadata chain freed at the end of the test.
struct Chain {
    Chain() = default;
    ~Chain() { metadataFreeChain(&head); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    MetadataBlock* add(uint32_t kind, const QByteArray& bytes) {
        MetadataBlock* node = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
        node->kind = kind;
        if (!bytes.isEmpty()) {
            node->data = static_cast<uint8_t*>(std::malloc(size_t(bytes.size())));
            std::memcpy(node->data, bytes.constData(), size_t(bytes.size()));
            node->size = bytes.size();
        }
        MetadataBlock** tail = &head;
        while (*tail) tail = &(*tail)->next;
        *tail = node;
        return node;
    }
    MetadataBlock* find(uint32_t kind) const {
        for (MetadataBlock* n = head; n; n = n->next)
            if (n->kind == kind) return n;
        return nullptr;
    }
    QByteArray bytes(uint32_t kind) const {
        const MetadataBlock* n = find(kind);
        return n && n->data ? QByteArray(reinterpret_cast<const char*>(n->data), n->size) : QByteArray();
    }
    int count(uint32_t kind) const {
        int c = 0;
        for (MetadataBlock* n = head; n; n = n->next) c += n->kind == kind;
        return c;
    }

    MetadataBlock* head = nullptr;
};

// An IPTC record freed at the end of the test.
struct Record {
    Record() { std::memset(&r, 0, sizeof r); }
    ~Record() { iptcClear(&r); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    IptcRecord* operator->() { return &r; }
    IptcRecord* get() { return &r; }
    QByteArray slot(int n) const {
        return r.datasets[n].text ? QByteArray(r.datasets[n].text, r.datasets[n].length) : QByteArray();
    }
    QList<QByteArray> list(int index) const {
        QList<QByteArray> out;
        for (int i = 0; i < r.lists[index].count; ++i) out << r.lists[index].items[i];
        return out;
    }
    IptcRecord r;
};

// An XMP packet around the given rdf:Description body and namespace declarations.
inline QByteArray xmpPacket(const QByteArray& namespaces, const QByteArray& body) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" " +
           namespaces + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

class XmpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(xmpInitialize()); }
};

inline QString findTool(const char* name) { return QStandardPaths::findExecutable(QLatin1String(name)); }

// Runs a tool with arguments; its standard output, or a null array on failure.
inline QByteArray runTool(const QString& program, const QStringList& arguments, QByteArray* errors = nullptr) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return QByteArray();
    if (errors) *errors = p.readAllStandardError();
    QByteArray out = p.readAllStandardOutput();
    if (out.isNull()) out = QByteArray("");
    return p.exitCode() == 0 ? out : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A tiny JPEG with the Photoshop image-resource bytes of an IPTC node as its
// APP13 segment, so outside tools can read what we wrote.
inline QByteArray jpegWithApp13(const QByteArray& baseJpeg, const QByteArray& resources) {
    QByteArray segment("\xFF\xED", 2);
    const int length = resources.size() + 2;
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += resources;
    return baseJpeg.left(2) + segment + baseJpeg.mid(2);
}

// The payload of the first APP13 segment of a JPEG, or nothing.
inline QByteArray app13Payload(const QByteArray& jpeg) {
    int pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const uint8_t marker = uint8_t(jpeg[pos + 1]);
        const int length = (uint8_t(jpeg[pos + 2]) << 8) | uint8_t(jpeg[pos + 3]);
        if (marker == 0xED) return jpeg.mid(pos + 4, length - 2);
        if (marker == 0xDA) break;
        pos += 2 + length;
    }
    return QByteArray();
}

// A little JPEG with Exif, IPTC and XMP written by exiftool; empty when the
// tools are missing. extraTags: more exiftool assignments.
inline QString exiftoolFixture(const QTemporaryDir& dir, QString* exiftool, const QStringList& extraTags = {}) {
    *exiftool = findTool("exiftool");
    const QString convert = findTool("convert");
    if (exiftool->isEmpty() || convert.isEmpty()) return QString();
    const QString file = dir.path() + QStringLiteral("/tagged.jpg");
    if (runTool(convert, {"-size", "8x8", "xc:gray", file}).isNull()) return QString();
    const QStringList tags = {
        "-Make=Brimsel", "-Model=Test Cam", "-Artist=Someone", "-Software=Painter 2",
        "-Copyright=(c) Ann", "-ImageDescription=Harbour at dusk",
        "-ExposureTime=0.008", "-FNumber=2.8", "-ISO=200", "-FocalLength=50", "-FocalLengthIn35mmFormat=75",
        "-ExposureProgram#=3", "-MeteringMode#=5", "-WhiteBalance#=1", "-Orientation#=6",
        "-XResolution=300", "-YResolution=300", "-ResolutionUnit=inches", "-ExposureCompensation=-0.7",
        "-DateTimeOriginal=2024:05:06 07:08:09", "-ExifImageWidth=8", "-ExifImageHeight=8",
        "-GPSLatitude=48.856667", "-GPSLatitudeRef=N", "-GPSLongitude=2.35", "-GPSLongitudeRef=E",
        "-GPSAltitude=35.5", "-LensModel=Zoom 24-70",
        "-IPTC:City=Paris", "-IPTC:Keywords=b", "-IPTC:Keywords=A", "-IPTC:Keywords=c",
        "-IPTC:Caption-Abstract=A caption", "-IPTC:By-line=Ann", "-IPTC:Headline=Big news",
        "-IPTC:Country-PrimaryLocationName=France", "-IPTC:ObjectName=Doc",
        "-XMP-dc:Title=Shore", "-XMP-photoshop:City=Rome", "-XMP-dc:Creator=Ann", "-XMP-dc:Subject=x",
        "-XMP-dc:Subject=y", "-XMP-photoshop:Headline=Calm", "-XMP-iptcCore:Location=Quay",
        "-XMP-xmp:CreateDate=2024-05-06T07:08:09"};
    QStringList args = {"-q", "-q", "-overwrite_original"};
    args += tags;
    args += extraTags;
    args << file;
    if (runTool(*exiftool, args).isNull()) return QString();
    return file;
}
