/*
 * Checks media fields and audio durations read through a library opened at run time, using files
 * made on the spot: WAV data built byte by byte and, where the tools exist, tones encoded by
 * ffmpeg and measured by ffprobe. The fixture gives each test a temporary folder and sets the
 * library name before and after it, because one test replaces that name. Tests that need the real
 * library skip when it cannot be opened; the last one runs without it and expects empty answers
 * and zero durations.
 */
#include "app/core/io/mediainfo.h"

#include "lib/platform/dynlib.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// A PCM WAV file of 16-bit mono silence.
QByteArray wavFile(quint32 rate, quint32 frames) {
    // WAV header numbers are little-endian on any host. The array gets its full size first,
    // because qToLittleEndian writes into memory that must already be there.
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    // One mono 16-bit frame takes two bytes: 12000 frames make 24000 data bytes and a RIFF size of
    // 24036. The 36 is "WAVE" (4), the whole fmt chunk (8 + 16) and the data chunk's header (8).
    const quint32 dataBytes = frames * 2;
    QByteArray out = "RIFF" + le32(36 + dataBytes) + "WAVE";
    out += "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
    out += "data" + le32(dataBytes) + QByteArray(int(dataBytes), '\0');
    return out;
}

// The pointer is only compared with null after the close, never used. The probe gives its own
// handle back, so the checks that the library is unloaded are not upset by it.
bool libraryInstalled() {
    void* h = dynlibOpenSystem(dynlibSonameFor("MediaInfo.dll"));
    dynlibClose(h);
    return h != nullptr;
}

class MediaInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        setMediaInfoLibraryName(QStringLiteral("MediaInfo.dll"));
    }
    void TearDown() override { setMediaInfoLibraryName(QStringLiteral("MediaInfo.dll")); }
    // The file closes when f leaves scope, so the bytes are on disk before a reader gets the
    // returned path.
    QString write(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(MediaInfoTest, WavDurationsOneAfterAnother) {
    if (!libraryInstalled()) GTEST_SKIP() << "libmediainfo missing";
    // 12000 frames at 8000 Hz last 1500 ms and 66150 frames at 22050 Hz last 3000 ms. The space in
    // the first name is part of the test.
    const QString first = write("tone one.wav", wavFile(8000, 12000));
    const QString second = write("second.wav", wavFile(22050, 22050 * 3));
    {
        const MediaInfo info(first);
        EXPECT_TRUE(mediaInfoLibraryLoaded());
        EXPECT_EQ(info.get(MediaInfo::General, QStringLiteral("Format")), QStringLiteral("Wave"));
        EXPECT_EQ(info.get(MediaInfo::Audio, QStringLiteral("SamplingRate")), QStringLiteral("8000"));
        EXPECT_TRUE(info.get(MediaInfo::Video, QStringLiteral("Width")).isEmpty());
    }
    // Each object holds the library only while it lives.
    EXPECT_FALSE(mediaInfoLibraryLoaded());
    // With no MediaInfo object alive, the call has to open the library and let it go again by
    // itself, and a second call must manage the same.
    EXPECT_EQ(audioDurationMs(first), 1500);
    EXPECT_FALSE(mediaInfoLibraryLoaded());
    EXPECT_EQ(audioDurationMs(second), 3000);
    EXPECT_FALSE(mediaInfoLibraryLoaded());
}

// Files that ffmpeg encodes: the audio duration agrees with ffprobe's (to the
// millisecond for the sample-exact containers; lossy codecs pad their last
// frame and tools count the padding differently).
TEST_F(MediaInfoTest, DurationsAgreeWithFfprobe) {
    if (!libraryInstalled()) GTEST_SKIP() << "libmediainfo missing";
    const QString ffmpeg = QStringLiteral("/usr/bin/ffmpeg"), ffprobe = QStringLiteral("/usr/bin/ffprobe");
    if (!QFile::exists(ffmpeg) || !QFile::exists(ffprobe)) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    const struct {
        const char* suffix;
        int toleranceMs;
    } files[] = {{"wav", 1}, {"flac", 1}, {"ogg", 1}, {"mp3", 60}, {"m4a", 60}};
    for (const auto& f : files) {
        const QString path = dir.filePath(QStringLiteral("tone.%1").arg(QLatin1String(f.suffix)));
        // The suffix of the output path makes ffmpeg choose the container. QProcess::execute gives
        // a negative value when the program cannot start or crashes, so comparing with 0 covers
        // those failures too.
        ASSERT_EQ(QProcess::execute(ffmpeg, {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             "sine=frequency=440:duration=2.345:sample_rate=44100", path}),
                  0)
            << f.suffix;
        QProcess probe;
        // These options leave the bare number of seconds on standard output, which turns into
        // milliseconds below: about 2.345 becomes 2345.
        probe.start(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
        ASSERT_TRUE(probe.waitForFinished(60000));
        bool ok = false;
        const double seconds = probe.readAllStandardOutput().trimmed().toDouble(&ok);
        ASSERT_TRUE(ok) << f.suffix;
        EXPECT_NEAR(audioDurationMs(path), seconds * 1000, f.toleranceMs) << f.suffix;
    }
}

TEST_F(MediaInfoTest, NonMediaAndMissingFilesGiveNoDuration) {
    if (!libraryInstalled()) GTEST_SKIP() << "libmediainfo missing";
    // The extension promises sound but the content is text, so the name alone must not yield a
    // duration.
    const QString text = write("notes.wav", "just some words, not a sound");
    const MediaInfo info(text);
    EXPECT_TRUE(info.get(MediaInfo::Audio, QStringLiteral("Duration")).isEmpty());
    EXPECT_EQ(audioDurationMs(text), 0);
    EXPECT_EQ(audioDurationMs(dir.filePath(QStringLiteral("missing.wav"))), 0);
}

TEST_F(MediaInfoTest, WithoutTheLibraryEveryAnswerIsEmpty) {
    // The file is a good WAV, so the empty answers below can only come from the library that is
    // not there.
    const QString wav = write("a.wav", wavFile(8000, 8000));
    setMediaInfoLibraryName(QStringLiteral("NoSuchMediaInfo.dll"));
    EXPECT_EQ(loadMediaInfoLibrary(), -1);
    {
        const MediaInfo info(wav);
        EXPECT_TRUE(info.get(MediaInfo::General, QStringLiteral("Format")).isEmpty());
    }
    // Asked twice, so that a failed load is also seen to leave the next call with the same answer.
    EXPECT_EQ(audioDurationMs(wav), 0);
    EXPECT_EQ(audioDurationMs(wav), 0);
    EXPECT_FALSE(mediaInfoLibraryLoaded());
}

}  // namespace
