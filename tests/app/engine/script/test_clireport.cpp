// The console lines of the headless batch and its summary.
#include "app/engine/clireport.h"
#include "app/engine/convertcodes.h"
#include "tests/app/engine/cli/cli_fixture.h"

#include <cerrno>
#include <cstring>

namespace {
QString codeText(int code) { return code == 2 ? QStringLiteral("not an image") : QStringLiteral("error %1").arg(code); }
QString bytes(qint64 n) { return QStringLiteral("%1 B").arg(n); }

// A page read whole or in part; page 0 is a one-page input's.
PageReport picture(int page, int width, int height, int bitsPerPixel, const QString& said = QString()) {
    PageReport r;
    r.read = true;
    r.page = page;
    r.width = width;
    r.height = height;
    r.bitsPerPixel = bitsPerPixel;
    r.libraryText = said;
    return r;
}

PageReport sizes(qint64 in, qint64 out, bool copied = false, const QString& said = QString()) {
    PageReport r;
    r.sized = true;
    r.inputBytes = in;
    r.outputBytes = out;
    r.copied = copied;
    r.libraryText = said;
    return r;
}

PageReport failure(int systemError, const QString& said = QString()) {
    PageReport r;
    r.systemError = systemError;
    r.libraryText = said;
    return r;
}
}  // namespace

TEST(CliReport, PageLines) {
    BatchReport r(codeText, bytes);
    EXPECT_EQ(r.loadedLines(QStringLiteral("/in/a.tif"), picture(2, 1600, 1200, 24), 0),
              QStringList{QStringLiteral("/in/a.tif (2) 1600x1200x24 : loaded")});
    EXPECT_EQ(r.loadedLines(QStringLiteral("/in/b.jpg"), picture(0, 5, 6, 8), 0),
              QStringList{QStringLiteral("/in/b.jpg 5x6x8 : loaded")});
    EXPECT_EQ(r.loadedLines(QStringLiteral("/in/c.jpg"), PageReport(), 2),
              QStringList{QStringLiteral("/in/c.jpg : not an image")});
    EXPECT_EQ(r.savedLines(0, QStringLiteral("/o/a.jpg"), sizes(2000000, 500000), 0),
              (QStringList{QStringLiteral("/o/a.jpg : saved"), QStringLiteral("\t\t2000000 B -> 500000 B (-75%)"),
                           QString()}));
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/o/b.jpg"), sizes(3, 3, true), 0),
              QStringList{QStringLiteral("/o/b.jpg : copied")});
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/o/c.jpg"), PageReport(), 0), QStringList{});
    EXPECT_EQ(r.savedLines(3, QStringLiteral("/o/d.jpg"), PageReport(), 6),
              (QStringList{QStringLiteral("/o/d.jpg : error 6"), QString()}));
    // An action's refusal is listed under its own step, not under saving.
    EXPECT_EQ(r.savedLines(4, QStringLiteral("/in/e.png"), PageReport(), ConvertActionFailed),
              (QStringList{QStringLiteral("/in/e.png : error -514"), QString()}));
    EXPECT_EQ(r.loadErrors, QStringList{QStringLiteral("/in/c.jpg")});
    EXPECT_EQ(r.actionErrors, QStringList{QStringLiteral("/in/e.png")});
    EXPECT_EQ(r.saveErrors, QStringList{QStringLiteral("/o/d.jpg")});

    const QString rule(92, QLatin1Char('-'));
    BatchTally counts;
    counts.inputs = 4;
    counts.pagesLoaded = 3;
    counts.created = 2;
    counts.overwritten = 1;
    counts.failed = 3;
    EXPECT_EQ(r.summaryLines(counts),
              (QStringList{QLatin1Char('\n') + rule + QStringLiteral("\nLoading error(s):\n/in/c.jpg\n"),
                           QLatin1Char('\n') + rule + QStringLiteral("\nAction error(s):\n/in/e.png\n"),
                           QLatin1Char('\n') + rule + QStringLiteral("\nSaving error(s):\n/o/d.jpg\n"),
                           rule + QLatin1Char('\n'),
                           QStringLiteral("\nInput files: 4\nExtracted pages: 3\nNew files: 2\nOverwritten: 1\nFailed: 3\n")}));
}

TEST(CliReport, GrowthSkipsReasonsAndIncompleteReads) {
    BatchReport r(codeText, bytes);
    // A file that grew shows its sign; a skip by policy is no failure.
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/o/g.png"), sizes(100, 184), 0),
              (QStringList{QStringLiteral("/o/g.png : saved"), QStringLiteral("\t\t100 B -> 184 B (+84%)")}));
    // Sizes beyond 32 bits are shown as they are.
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/o/huge.tif"), sizes(Q_INT64_C(6000000000), Q_INT64_C(3000000000)), 0),
              (QStringList{QStringLiteral("/o/huge.tif : saved"),
                           QStringLiteral("\t\t6000000000 B -> 3000000000 B (-50%)")}));
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/in/s.png"), PageReport(), -513),
              QStringList{QStringLiteral("/in/s.png : error -513")});
    EXPECT_FALSE(r.anyFailed());
    EXPECT_EQ(r.skipped, QStringList{QStringLiteral("/in/s.png")});
    // The system's reason follows the code's text.
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/o/long.png"), failure(ENAMETOOLONG), 5),
              QStringList{QStringLiteral("/o/long.png : error 5 (") + QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)) +
                          QLatin1Char(')')});
    // Rows read before damage: loaded, but the file fails.
    EXPECT_EQ(r.loadedLines(QStringLiteral("/in/t.png"), picture(0, 4, 4, 24), 4),
              QStringList{QStringLiteral("/in/t.png 4x4x24 : loaded incomplete (error 4)")});
    EXPECT_EQ(r.loadErrors, QStringList{QStringLiteral("/in/t.png")});
    // The library's words on a failed page follow its line; a page that
    // loaded keeps its line as it was.
    const QString said = QStringLiteral("BMP : Bad picture's size !; image too large: 9 x 9");
    EXPECT_EQ(r.loadedLines(QStringLiteral("/in/z.bmp"), failure(0, said), 2),
              QStringList{QStringLiteral("/in/z.bmp : not an image: BMP : Bad picture's size !; image too large: 9 x 9")});
    EXPECT_EQ(r.loadedLines(QStringLiteral("/in/y.bmp"), picture(0, 1, 1, 8, said), 0),
              QStringList{QStringLiteral("/in/y.bmp 1x1x8 : loaded")});
    // A note of the reader that took the file whole is shown; the words of
    // the readers that passed it on are not.
    const QString noted = said + QStringLiteral("; note: GIF : the image data run on past the picture");
    EXPECT_EQ(r.loadedLines(QStringLiteral("/in/x.gif"), picture(0, 2, 2, 8, noted), 0),
              QStringList{QStringLiteral("/in/x.gif 2x2x8 : loaded, with a note: GIF : the image data run on past the picture")});
    // So do the writer's on a failed save; a saved page keeps its lines.
    const QString writer = QStringLiteral("libpng: Invalid palette length");
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/o/p.png"), failure(0, writer), 6),
              QStringList{QStringLiteral("/o/p.png : error 6: libpng: Invalid palette length")});
    EXPECT_EQ(r.savedLines(-1, QStringLiteral("/o/q.png"), sizes(1, 1, false, writer), 0),
              (QStringList{QStringLiteral("/o/q.png : saved"), QStringLiteral("\t\t1 B -> 1 B (0%)")}));
    BatchTally none;
    EXPECT_TRUE(r.summaryLines(none).last().contains(QStringLiteral("No input files were found.")));
    // The skipped file is listed under its own heading, after the failures.
    const QStringList closing = r.summaryLines(none);
    ASSERT_GE(closing.size(), 3);
    EXPECT_EQ(closing.at(closing.size() - 3),
              QLatin1Char('\n') + QString(92, QLatin1Char('-')) + QStringLiteral("\nSkipped file(s):\n/in/s.png\n"));
}

TEST(CliReport, CleanSummaryHasNoRules) {
    BatchReport r(codeText, bytes);
    BatchTally counts;
    counts.inputs = 2;
    counts.skipped = 2;
    EXPECT_EQ(r.summaryLines(counts), QStringList{QStringLiteral("\nInput files: 2\nExtracted pages: 0\nSkipped: 2\n")});
    EXPECT_FALSE(r.anyFailed());
    // A stopped batch says so, even when nothing was left.
    counts.stopped = true;
    EXPECT_EQ(r.summaryLines(counts).last(),
              QStringLiteral("\nInput files: 2\nExtracted pages: 0\nSkipped: 2\nNot reached (stopped): 0\n"));
}
