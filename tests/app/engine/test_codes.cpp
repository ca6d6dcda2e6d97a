/*
 * Checks the words a batch reports: file sizes with their unit, texts for result codes and the
 * reason a page failed. A library result is first mapped to a batch code and that code to a text,
 * to which the system's error and the library's own lines are added. Those lines arrive through a
 * debug sink and are held by a collector that belongs to one thread and can be nested, so the
 * message tests depend on the order in which collectors are opened, read and closed. No picture is
 * read or written here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "app/engine/convertcodes.h"
#include "app/engine/pagereport.h"
#include "app/core/files/filesize.h"
#include "app/core/settings/knownformats.h"
#include "lib/core/messages.h"

// A size moves to the next unit only when it exceeds 1024 of the current one: 1024 stays in bytes,
// 1025 becomes 1.00 KiB. GiB is the last unit, so 5 TiB reads 5120.00 GiB, and a negative size
// stays in bytes.
TEST(FileSize, UnitBoundaries) {
    struct Case {
        qint64 bytes;
        const char* number;
        const char* unit;
    } cases[] = {
        {-5, "-5", "Bytes"},          {0, "0", "Bytes"},
        {1024, "1024", "Bytes"},      {1025, "1.00", "KiB"},
        {1536, "1.50", "KiB"},        {1048576, "1024.00", "KiB"},
        {1048577, "1.00", "MiB"},     {1073741824, "1024.00", "MiB"},
        {1073741825, "1.00", "GiB"},  {5LL << 40, "5120.00", "GiB"},
    };
    for (const Case& c : cases) {
        QString number, unit;
        formatFileSize(c.bytes, number, unit);
        EXPECT_EQ(number, QString(c.number)) << c.bytes;
        EXPECT_EQ(unit, QString(c.unit)) << c.bytes;
    }
    EXPECT_EQ(fileSizeText(2048), QStringLiteral("2.00 KiB"));
}

TEST(ConvertCodes, ErrorTexts) {
    EXPECT_EQ(convertErrorText(2), QStringLiteral("not an image"));
    EXPECT_EQ(convertErrorText(3), QStringLiteral("open error"));
    EXPECT_EQ(convertErrorText(5), QStringLiteral("create error"));
    EXPECT_EQ(convertErrorText(ConvertOutputLink),
              QStringLiteral("refused: a link stands where an output folder would be made"));
    EXPECT_EQ(convertErrorText(-513), QStringLiteral("skipped, file already exists!"));
    EXPECT_EQ(convertErrorText(-512), QStringLiteral("has read-only attribute, and can't be overwritten!"));
    // Code 0 also reads "failed", so the text cannot tell success from failure; a caller has to
    // look at the code first.
    for (int code : {0, 4, 6, 11, -1}) EXPECT_EQ(convertErrorText(code), QStringLiteral("failed")) << code;
}

// The library's outcomes keep their numbers under the batch's own names; one
// the batch has no name for is a plain failure, never a code of another meaning.
TEST(ConvertCodes, LibraryResultsAsBatchResults) {
    const struct {
        ImageResult library;
        ConvertResultCode batch;
        const char* text;
    } cases[] = {
        {kImageOk, ConvertOk, "failed"},
        {kImageNotRecognised, ConvertNotAnImage, "not an image"},
        {kImageCannotOpen, ConvertOpenError, "open error"},
        {kImageReadError, ConvertReadError, "failed"},
        {kImageCannotCreate, ConvertCreateError, "create error"},
        {kImageWriteError, ConvertWriteError, "failed"},
        {kImageCorrupt, ConvertCorrupt, "failed"},
        {kImageTryNext, ConvertFailed, "failed"},
        {kImageStopInfo, ConvertFailed, "failed"},
        {ImageResult(12), ConvertFailed, "failed"},
    };
    // Each case runs both steps, result to code and code to text, because several codes share the
    // text "failed" and the text alone would not show a wrong mapping.
    for (const auto& c : cases) {
        EXPECT_EQ(convertResultOf(c.library), c.batch) << c.library;
        EXPECT_EQ(convertErrorText(convertResultOf(c.library)), QString::fromLatin1(c.text)) << c.library;
    }
    // Compared as plain numbers, since these are two separate enum types.
    EXPECT_EQ(int(ConvertNotAnImage), int(kImageNotRecognised));
}

TEST(ConvertCodes, FailureTextNamesTheSystemsAndTheLibrarysReasons) {
    // The wording of a system error depends on platform and locale, so the expected text is built
    // from the same call.
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    // The four combinations of the two reasons: the system's goes in brackets, the library's after
    // a colon, and an absent one leaves no empty brackets or stray colon.
    const struct {
        int systemError;
        const char* library;
        QString expected;
    } cases[] = {
        {0, "", QStringLiteral("failed")},
        {EFBIG, "", QStringLiteral("failed (") + tooLarge + QLatin1Char(')')},
        {0, "libpng: Write error", QStringLiteral("failed: libpng: Write error")},
        {EFBIG, "libpng: Write error", QStringLiteral("failed (") + tooLarge + QStringLiteral("): libpng: Write error")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageFailureText(QStringLiteral("failed"), c.systemError, QString::fromUtf8(c.library)), c.expected)
            << c.systemError << c.library;
}

TEST(LibraryMessages, CollectedPerThreadAndHandedToTheOuterCollector) {
    EXPECT_TRUE(LibraryMessageCollector::takeOnThisThread().isEmpty());
    // Nobody collects yet, so this line is dropped; it must not turn up in the outer collector
    // opened next.
    libraryDebugSink("said with no collector open", nullptr);
    LibraryMessageCollector outer;
    {
        LibraryMessageCollector inner;
        // Seven lines leave four: the first is trimmed and so equals the second, the empty one is
        // dropped, and "fifth" comes after the limit is reached.
        for (const char* line : {" first \n", "first", "", "second", "third", "fourth", "fifth"})
            libraryDebugSink(line, nullptr);
        // Another thread's words belong to that thread's page.
        std::thread([] { libraryDebugSink("from elsewhere", nullptr); }).join();
        // Trimmed, each once, the first four.
        EXPECT_EQ(inner.take(), QStringLiteral("first; second; third; fourth"));
        // Taking the text also empties the collector.
        EXPECT_TRUE(inner.take().isEmpty());
        // Not taken before the inner collector closes, so it passes to the outer one, where the
        // call after the block finds it.
        libraryDebugSink("left for the outer", nullptr);
    }
    EXPECT_EQ(LibraryMessageCollector::takeOnThisThread(), QStringLiteral("left for the outer"));
    // Through the library's own channels, as the started program has them:
    // a reader's step-by-step trace is no reason.
    libraryTrace("IHDR 16 x 16");
    libraryMessage("libpng: %s", "Write error");
    EXPECT_EQ(outer.take(), QStringLiteral("libpng: Write error"));
}

// The reader's own line travels with the cause, apart from the library's other
// lines, and the reason made of them says each line once: as the library said
// them, where the reader's came last.
TEST(LibraryMessages, TheReadersLineTravelsWithItsCause) {
    const struct {
        std::vector<const char*> said;
        const char* reader;
        const char* others;
        const char* reason;
    } cases[] = {
        {{"libpng: Read error", "PNG : truncated"}, "PNG : truncated", "libpng: Read error",
         "libpng: Read error; PNG : truncated"},
        {{"DPX : truncated"}, "DPX : truncated", "", "DPX : truncated"},
        {{"a", "BMP : bad", "b"}, "BMP : bad", "a; b", "a; b; BMP : bad"},
        {{"BMP : bad", "b"}, "BMP : bad", "b", "b; BMP : bad"},
        {{"link not followed"}, "", "link not followed", "link not followed"},
        {{}, "never said", "", "never said"},
    };
    for (const auto& c : cases) {
        // A new collector for each case, so no line carries over from the one before.
        LibraryMessageCollector collector;
        for (const char* line : c.said) libraryDebugSink(line, nullptr);
        // The lines are not passed in: they come from the collector open on this thread, and the
        // reader's own line is taken out of them.
        const PageReport r = withReadFailure(PageReport(), kFailTruncated, QString::fromUtf8(c.reader));
        EXPECT_EQ(r.failure, kFailTruncated);
        EXPECT_EQ(r.libraryText.toStdString(), c.others) << c.reader;
        // The reader's line goes last even when it was said first: "BMP : bad", "b" becomes "b;
        // BMP : bad".
        EXPECT_EQ(readFailureReason(r.failure, r.readerText, r.libraryText).toStdString(), c.reason) << c.reader;
    }
}
