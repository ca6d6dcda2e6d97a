// What the settings file and the output folder of a preset mean to the real
// program's headless batch: the sidecar keys, hand-edited general keys,
// environment variables in the folder and the order of a folder's files.
#include <QBuffer>
#include <QImage>

#include "cli_fixture.h"

namespace {

QByteArray pngBytes(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(0xff8040c0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A sidecar whose title names the output; preserved, when given, is the file
// it says it belongs to.
QByteArray sidecarWithTitle(const char* title, const char* preserved = nullptr) {
    QByteArray text =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"";
    if (preserved) text += QByteArray(" xmpMM:PreservedFileName=\"") + preserved + "\"";
    text += QByteArray("><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">") + title +
            "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>\n";
    return text;
}

class CliSettingsTest : public ScriptTest {
protected:
    QString preset(const QByteArray& output, const QByteArray& options = "overwrite=\"0\"") {
        return writeFile(QStringLiteral("t.qvb"), "<?xml version=\"1.0\"?><Tarvel_script version=\"1.0\" name=\"t\">\n"
                                                  "<Output " + output + "><Options " + options +
                                                      "/></Output>\n</Tarvel_script>\n");
    }
    // The program with its trash in share/, never the user's own.
    ProgramRun run(const QStringList& arguments) const {
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("share")));
        return runProgram(arguments, env);
    }
    QStringList outputs(const QString& folder = QStringLiteral("out")) const {
        return QDir(path(folder)).entryList(QDir::Files, QDir::Name);
    }
};

TEST_F(CliSettingsTest, SidecarKeysDecideWhichSidecarsCount) {
    QDir().mkpath(path("in"));
    writeFile("in/photo.png", pngBytes(8));
    const QString script =
        preset("folder=\"" + path("out").toUtf8() + "\" filename=\"{XMP:Title}\" format=\"PNG\"");
    const struct {
        const char* settings;
        const char* preserved;  // the file the sidecar names
        const char* expected;
    } cases[] = {
        {"", nullptr, "FromSidecar.png"},
        {"[Keywords]\nsidecarPNG=false\n", nullptr, "photo.png"},
        // Another kind's switch leaves PNG files alone.
        {"[Keywords]\nsidecarJPEG=false\nsidecarRAW=false\nsidecarOther=false\n", nullptr, "FromSidecar.png"},
        {"", "other.png", "photo.png"},
        {"[Keywords]\nsidecarPreserved=false\n", "other.png", "FromSidecar.png"},
        {"", "PHOTO.PNG", "FromSidecar.png"},
    };
    for (const auto& c : cases) {
        QDir(path("out")).removeRecursively();
        writeFile("in/photo.xmp", sidecarWithTitle("FromSidecar", c.preserved));
        const QString ini = writeFile("s.ini", c.settings);
        const ProgramRun end = run({"-cli", script, path("in/photo.png"), "-ini", ini});
        EXPECT_EQ(end.status, 0) << end.err.toStdString();
        EXPECT_EQ(outputs(), QStringList{QLatin1String(c.expected)}) << c.settings << " " << (c.preserved ? c.preserved : "");
    }
}

}  // namespace

namespace {

TEST_F(CliSettingsTest, AHandWrittenGeneralSectionCounts) {
    QDir().mkpath(path("in"));
    const QString script = preset("folder=\"" + path("out").toUtf8() + "\" format=\"PNG\"",
                                  "overwrite=\"0\" delOrg=\"true\"");
    const struct {
        const char* settings;
        bool trashed;  // the deleted original went to the trash
    } cases[] = {
        {"", true},
        // Qt's own form of the group, and the one a user writes by hand, which wins.
        {"[%General]\nuseRecycleBin=false\n", false},
        {"[General]\nuseRecycleBin=false\n", false},
        {"[%General]\nuseRecycleBin=true\n[General]\nuseRecycleBin=false\n", false},
    };
    for (const auto& c : cases) {
        QDir(path("share")).removeRecursively();
        writeFile("in/photo.png", pngBytes(8));
        const QString ini = writeFile("s.ini", c.settings);
        const ProgramRun end = run({"-cli", script, path("in/photo.png"), "-ini", ini});
        EXPECT_EQ(end.status, 0) << end.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("in/photo.png"))) << c.settings;
        EXPECT_EQ(QFileInfo::exists(path("share/Trash/files/photo.png")), c.trashed) << c.settings;
    }
}

}  // namespace

namespace {

// A settings file a headless run begins holds the format options beside the
// general settings, ready to be edited, and keeps what it was given.
TEST_F(CliSettingsTest, ASettingsFileTheBatchBeginsHoldsTheFormatOptions) {
    QDir().mkpath(path("in"));
    writeFile("in/photo.png", pngBytes(8));
    const QString script = preset("folder=\"" + path("out").toUtf8() + "\" format=\"PNG\"");
    const QString ini = path("fresh.ini");
    const ProgramRun end = run({"-cli", script, path("in/photo.png"), "-ini", ini});
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    QSettings fresh(ini, QSettings::IniFormat);
    EXPECT_EQ(fresh.childGroups(), QStringList({"General", "Load", "Save", "Start"}));
    EXPECT_EQ(fresh.value("Save/JPEGQuality").toInt(), 85);
    EXPECT_TRUE(fresh.contains("Load/noReadError"));
}

}  // namespace
