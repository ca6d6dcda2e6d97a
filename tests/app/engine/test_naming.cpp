/*
 * Checks the output path a ConvertThread works out for an input, without converting anything. The
 * tests lay small files out in a work folder, set up conversion parameters, ask a thread for the
 * name and compare it with the full path expected. What is on disk matters as much as the
 * parameters, since clashes, links and modification dates are read from there. Tests that depend
 * on a certain template expander install it themselves before they ask for a name. The last test
 * stands apart and sends a page report through a queued signal.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <thread>
#include <utility>

#include "app/core/io/imageinfo.h"
#include "app/engine/outputtemplate.h"
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// Gives the tests one short call for a name. The replacement count runs on over calls, so a test
// that compares it has to reset it before each case.
class Naming : public EngineTest {
protected:
    // The path, or "<cancelled>"; replacements counts accepted existing targets.
    QString name(ConvertThread& w, const QString& input, int counter = 1, int* error = nullptr,
                 const ImageInfo* loaded = nullptr) {
        ImageInfo none;
        // The planned names are empty here, so a clash can come only from a file on disk, and
        // asking twice does not reserve the first answer. The output format is BMP in every call.
        const OutputName r = w.outputFileName(input, counter, nullptr, loaded ? loaded : &none, &none, nullptr,
                                              bmpIndex(), w.commonInputRoot(), -1, PlannedNames());
        if (error) *error = r.error;
        if (r.replacesExisting) ++replacements;
        // A skipped file comes back as an empty path, so cancelling needs a text of its own to be
        // told apart from it.
        return r.cancelled ? QStringLiteral("<cancelled>") : r.path;
    }
    int replacements = 0;
    QString touch(const QString& relative) {
        const QString path = file(relative);
        // Opening a file for writing makes no folders, so the parent path has to be there first.
        QDir().mkpath(QFileInfo(path).path());
        writeAll(path, "x");
        return path;
    }
};

QString g_hostileName;
// Ignores its arguments and returns the global, so one installed expander can give each case
// another text. That text stands for the whole expanded template, not for a single placeholder.
QString hostile(const QString&, const QString&, const QString&, const NameSource&) { return g_hostileName; }

}  // namespace

TEST_F(Naming, FoldersRootsAndCase) {
    const QString a = touch("in/a/b/pic.jpg"), t = touch("in/a/c/tree.jpg");
    // The common root of both inputs is in/a. keepFolder adds the path below that root, so
    // in/a/b/pic.jpg lands in conv/b, and keepParentFolder puts the root's own name before it,
    // giving conv/a/b. A relative folder hangs on each input's own folder, but with keepFolder it
    // hangs on the common root: in/a/rel/b. Case 2 raises the extension too, while 7 raises only
    // the first letter.
    struct Case {
        QString folder;
        bool keepFolder, keepParent;
        int nameCase;
        QString first, second;
    } cases[] = {
        {"", false, false, 0, file("in/a/b/pic.bmp"), file("in/a/c/tree.bmp")},
        {"out", false, false, 2, file("in/a/b/out/PIC.BMP"), file("in/a/c/out/TREE.BMP")},
        {file("conv"), true, false, 0, file("conv/b/pic.bmp"), file("conv/c/tree.bmp")},
        {file("conv"), true, true, 7, file("conv/a/b/Pic.bmp"), file("conv/a/c/Tree.bmp")},
        {"rel", true, false, 0, file("in/a/rel/b/pic.bmp"), file("in/a/rel/c/tree.bmp")},
    };
    for (const Case& c : cases) {
        // Both inputs must be listed, because the root that keepFolder measures from is the one
        // they have in common.
        ConvertParams p = paramsFor({a, t}, bmpIndex());
        p.folder = c.folder;
        p.keepFolder = c.keepFolder;
        p.keepParentFolder = c.keepParent;
        p.nameCase = nameCaseOf(c.nameCase);
        ConvertThread w(p, nullptr);
        EXPECT_EQ(name(w, a), c.first) << c.folder.toStdString();
        EXPECT_EQ(name(w, t), c.second) << c.folder.toStdString();
        // Nothing has been written at this point, so asking for the name must itself have made the
        // folder.
        EXPECT_TRUE(QFileInfo(QFileInfo(c.first).path()).isDir()) << "output folder created";
    }
}

TEST_F(Naming, TemplateCountersColonsAndExtension) {
    const QString in = touch("x/My Pic.JPG"), other = touch("y/z.jpg");
    ConvertParams p = paramsFor({in}, bmpIndex());
    p.fileNameTemplate = "img_$$$ {Filename} 12:30";
    ConvertThread w(p, nullptr);
    // No file is made between these calls and the counter argument stays 1, so the $ number comes
    // from a count the thread keeps. The input in y starts at 001 without disturbing the count in
    // x, which goes on to 003. The colon turns into a dash.
    EXPECT_EQ(name(w, in), file("x/img_001 My Pic 12-30.bmp"));
    EXPECT_EQ(name(w, in), file("x/img_002 My Pic 12-30.bmp"));
    EXPECT_EQ(name(w, other), file("y/img_001 z 12-30.bmp"));
    EXPECT_EQ(name(w, in), file("x/img_003 My Pic 12-30.bmp"));

    // The input's own extension text stays only for the same format with keepExtension.
    ImageInfo sameFormat;
    sameFormat.valid = 1;
    // The format index decides what counts as the same format, not the file's name: the .JPG input
    // is declared to be BMP, equal to the output format, and so keeps its .JPG.
    sameFormat.info.formatIndex = int16_t(bmpIndex());
    p.fileNameTemplate = "{Filename}";
    p.keepExtension = true;
    ConvertThread keep(p, nullptr);
    EXPECT_EQ(name(keep, in, 1, nullptr, &sameFormat), file("x/My Pic.JPG"));
    // With no loaded info the format is not known to match, so keepExtension alone does not keep
    // the old extension.
    EXPECT_EQ(name(keep, in), file("x/My Pic.bmp"));
    p.keepExtension = false;
    ConvertThread drop(p, nullptr);
    EXPECT_EQ(name(drop, in, 1, nullptr, &sameFormat), file("x/My Pic.bmp"));
}

// Numbered frames and pages ("frame.0001", "page.001") keep their numbers:
// digits after the last dot are no extension, so such files get names of
// their own with or without a template; a real extension still goes.
TEST_F(Naming, NumberedNamesKeepTheirNumbers) {
    setOutputTemplateExpander(nullptr);  // the placeholders themselves
    const QString first = touch("f/frame.0001"), second = touch("f/frame.0002"), png = touch("f/frame.0003.png"),
                  dotted = touch("f/a.b.tif");
    // An empty template and {Filename} must agree. If the digits were taken for an extension,
    // frame.0001 and frame.0002 would both become frame.bmp and clash.
    for (const char* nameTemplate : {"", "{Filename}", "{Filename Number}_{Filename}"}) {
        SCOPED_TRACE(nameTemplate);
        ConvertParams p = paramsFor({first, second, png, dotted}, bmpIndex());
        p.fileNameTemplate = QString::fromLatin1(nameTemplate);
        ConvertThread w(p, nullptr);
        const bool numbered = QByteArray(nameTemplate).startsWith("{Filename Number}");
        EXPECT_EQ(name(w, first), file(numbered ? "f/0001_frame.0001.bmp" : "f/frame.0001.bmp"));
        EXPECT_EQ(name(w, second), file(numbered ? "f/0002_frame.0002.bmp" : "f/frame.0002.bmp"));
        EXPECT_EQ(name(w, png), file(numbered ? "f/0003_frame.0003.bmp" : "f/frame.0003.bmp"));
        // A name without digits leaves {Filename Number} empty, and the underscore typed after it
        // stays: _a.b.bmp.
        EXPECT_EQ(name(w, dotted), file(numbered ? "f/_a.b.bmp" : "f/a.b.bmp"));
    }
}

TEST_F(Naming, ClashPolicies) {
    const QString in = touch("a.jpg");
    touch("a.bmp");
    // A replaced target counts as one replacement, while skipping and renaming count none. The raw
    // value 7 has to end as a skip does, with an empty path and the existing file left alone.
    struct Case {
        int policy;
        QString expected;
        int overwritten;
    } cases[] = {
        {OverwriteReplace, file("a.bmp"), 1},
        {OverwriteSkip, QString(), 0},
        {7, QString(), 0},
        {OverwriteRename, file("a_1.bmp"), 0},
    };
    for (const Case& c : cases) {
        ConvertParams p = paramsFor({in}, bmpIndex());
        p.overwrite = overwritePolicyOf(c.policy);
        ConvertThread w(p, nullptr);
        replacements = 0;
        EXPECT_EQ(name(w, in), c.expected) << c.policy;
        EXPECT_EQ(replacements, c.overwritten) << c.policy;
    }
    // With a.bmp and a_1.bmp both taken, the search for a free number has to go on to 2.
    touch("a_1.bmp");
    ConvertParams p = paramsFor({in}, bmpIndex());
    p.overwrite = OverwriteRename;
    ConvertThread w(p, nullptr);
    EXPECT_EQ(name(w, in), file("a_2.bmp"));
    PlannedNames planned;
    // fresh.bmp is not on disk, only planned, yet it counts as taken and the new name moves on to
    // fresh_1.bmp.
    planned.insert(file("fresh.bmp"), true);
    ImageInfo none;
    EXPECT_EQ(w.outputFileName(file("fresh.jpg"), 1, nullptr, &none, &none, nullptr, bmpIndex(), QString(), -1,
                               planned)
                  .path,
              file("fresh_1.bmp"));
}

TEST_F(Naming, TheInputsOwnPathMeetsThePolicyLikeAnyOtherFile) {
    const QString lower = touch("a.bmp");
    ConvertParams p = paramsFor({lower}, bmpIndex());
    p.deleteOriginal = true;
    // Input and output are both a.bmp, so the input itself is the existing target. Deleting the
    // original afterwards earns it no exception: only the replace policy gives its own path back.
    for (const auto& c : {std::make_pair(OverwriteRename, file("a_1.bmp")), std::make_pair(OverwriteSkip, QString()),
                          std::make_pair(OverwriteReplace, lower)}) {
        p.overwrite = c.first;
        ConvertThread w(p, nullptr);
        EXPECT_EQ(name(w, lower), c.second) << c.first;
    }
    // Upper case names another file here: it is a clash like any other.
    p.nameCase = CaseUpper;
    p.overwrite = OverwriteRename;
    // This relies on a file system that tells case apart, where A.BMP is a second file beside
    // a.bmp. The upper-case target is then taken, and the number goes into the upper-case name.
    const QString upper = touch("A.BMP");
    ConvertThread w(p, nullptr);
    EXPECT_EQ(name(w, lower), file("A_1.BMP"));
    EXPECT_TRUE(QFileInfo::exists(upper));
}

TEST_F(Naming, OverwriteQuestionAnsweredFromAnotherThread) {
    const QString in = touch("q.jpg");
    touch("q.bmp");
    struct Case {
        int answer;
        QString expected;
        int overwritten;
    } cases[] = {
        {AnswerYes, file("q.bmp"), 1}, {1, file("q.bmp"), 1},          {AnswerNo, QString(), 0},
        {AnswerRename, file("q_1.bmp"), 0}, {AnswerCancel, "<cancelled>", 0}, {AnswerYesToAll, file("q.bmp"), 2},
    };
    // The worker's name() call waits inside the thread object until an answer is set, while this
    // thread runs an event loop to receive the question. Asking from this thread would block the
    // very loop that has to deliver it. The raw answer 1 must act as a yes.
    for (const Case& c : cases) {
        ConvertParams p = paramsFor({in}, bmpIndex());
        p.overwrite = OverwriteAsk;
        ConvertThread w(p, nullptr);
        replacements = 0;
        int asked = 0;
        // The question reaches this thread queued, as it reaches the window.
        QObject::connect(&w, &ConvertThread::overwriteQuestion, &w, [&](QString path) {
            EXPECT_EQ(path, file("q.bmp"));
            ++asked;
            // This lets the waiting worker go on. Without it the name() call would get no answer.
            w.setOverwriteAnswer(c.answer);
        }, Qt::QueuedConnection);
        QString first, second;
        std::thread worker([&] {
            first = name(w, in);
            // Yes to all must be remembered by the same thread object: two replacements are
            // counted, but the question is asked once.
            if (c.answer == AnswerYesToAll) second = name(w, in);  // no second question
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!first.isNull() && (c.answer != AnswerYesToAll || !second.isNull())) loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // The worker writes the names and the replacement count, so it has to be finished before
        // they are compared.
        worker.join();
        EXPECT_EQ(first.isEmpty() ? QString() : first, c.expected) << c.answer;
        EXPECT_EQ(asked, 1) << c.answer;
        EXPECT_EQ(replacements, c.overwritten) << c.answer;
    }
}

TEST_F(Naming, HostileNamesStayInsideTheOutputFolder) {
    const QString in = touch("in/p.jpg");
    QTemporaryDir outside;
    ASSERT_TRUE(QDir(work.path()).mkpath("out"));
    // The link sits inside the output folder but leads out of it, so a path that looks harmless as
    // text could still write elsewhere.
    ASSERT_TRUE(QFile::link(outside.path(), file("out/link")));
    setOutputTemplateExpander(hostile);
    // Dot segments are dropped, not resolved: a/./b/../c becomes a/b/c and not a/c, and leading
    // ones cannot climb above out. A folder that is a link is refused with an error and an empty
    // path.
    struct Case {
        const char* expanded;
        QString expected;
        int error;
    } cases[] = {
        {"../../../../etc/passwd", file("out/etc/passwd.bmp"), 0},
        {"a/./b/../c", file("out/a/b/c.bmp"), 0},
        // A backslash is a character of the name, never a folder.
        {"..\\..\\x", file("out/..\\..\\x.bmp"), 0},
        {"/", file("out/p.bmp"), 0},  // an empty base name falls back to the input's
        {"link/x", QString(), ConvertOutputLink},
        {"link/deeper/x", QString(), ConvertOutputLink},  // no folder is made through the link
    };
    for (const Case& c : cases) {
        g_hostileName = c.expanded;
        ConvertParams p = paramsFor({in}, bmpIndex());
        p.folder = file("out");
        // The typed slash is what lets slashes in the expanded text open folders; the placeholder
        // names do not matter to this expander.
        p.fileNameTemplate = "{X}/{Y}";
        ConvertThread w(p, nullptr);
        // Starts at a value no case expects, so a 0 afterwards was really reported.
        int error = -1;
        const QString got = name(w, in, 1, &error);
        EXPECT_EQ(got, c.expected) << c.expanded << " gave " << got.toStdString();
        EXPECT_EQ(error, c.error) << c.expanded;
    }
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // Without a separator in the template, separators from values are plain characters.
    g_hostileName = "../up";
    ConvertParams p = paramsFor({in}, bmpIndex());
    p.fileNameTemplate = "{X}";
    ConvertThread w(p, nullptr);
    // The slash becomes a dash, so ../up is one file name, ..-up, beside the input.
    EXPECT_EQ(name(w, in), file("in/..-up.bmp"));
}

TEST_F(Naming, PlaceholderEngineFillsTheTemplate) {
    setOutputTemplateExpander(nullptr);
    const QString in = touch("pe/shot.jpg");
    ConvertParams p = paramsFor({in}, bmpIndex());
    p.fileNameTemplate = "{Filename}_##";
    // The # number is the start index plus the counter argument less one, padded to the number of
    // signs: 5 with counter 1 gives 05, with counter 2 gives 06. Unlike the $ number it follows
    // the argument passed in.
    p.startIndex = 5;
    ConvertThread w(p, nullptr);
    EXPECT_EQ(name(w, in, 1), file("pe/shot_05.bmp"));
    EXPECT_EQ(name(w, in, 2), file("pe/shot_06.bmp"));
}

TEST_F(Naming, SlashesInDateFormatsOpenNoFolder) {
    setOutputTemplateExpander(nullptr);
    const QString in = touch("dates/shot.jpg");
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The time is set after the content was written, since writing would renew it, and Qt needs
    // the file open to set it.
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2021, 5, 9), QTime(10, 20, 30)), QFileDevice::FileModificationTime));
    f.close();
    // Slashes and colons that come out of a date format turn into dashes: d/m/Y H:M gives
    // 09-05-2021 10-20. Only the slash between two placeholders opens a folder, here 2021.
    const struct {
        const char* nameTemplate;
        const char* expected;  // under dates/
    } cases[] = {
        {"{Modified Date [Y/m]}_{Filename}", "2021-05_shot.bmp"},
        {"{Modified Date [d/m/Y H:M]}", "09-05-2021 10-20.bmp"},
        // A separator typed in the template still makes a folder.
        {"{Modified Date [Y]}/{Modified Date [m/d]}", "2021/05-09.bmp"},
    };
    for (const auto& c : cases) {
        ConvertParams p = paramsFor({in}, bmpIndex());
        p.fileNameTemplate = QString::fromLatin1(c.nameTemplate);
        ConvertThread w(p, nullptr);
        EXPECT_EQ(name(w, in), file(QStringLiteral("dates/") + QLatin1String(c.expected))) << c.nameTemplate;
    }
}

TEST(PageReport, RegisteredAndCarriedWholeByQueuedSignals) {
    // A queued connection copies its arguments by their registered type, so registration has to
    // come before the connection is used. Asking again must return the same id.
    const int id = metaTypeIdPageReport();
    EXPECT_EQ(QMetaType::type("PageReport"), id);
    EXPECT_EQ(metaTypeIdPageReport(), id);
    // The window takes the worker's reports queued, as here.
    ConvertThread w(ConvertParams(), nullptr);
    QObject receiver;
    PageReport got;
    int gotCode = 0;
    QObject::connect(
        &w, &ConvertThread::saved, &receiver,
        [&](int, QString, PageReport report, int code) {
            got = report;
            gotCode = code;
        },
        Qt::QueuedConnection);
    PageReport sent;
    sent.read = true;
    sent.page = 2;
    sent.width = 40;
    sent.height = 30;
    sent.bitsPerPixel = 24;
    sent.sized = true;
    sent.inputBytes = Q_INT64_C(5000000000);  // beyond 32 bits
    sent.outputBytes = 7;
    sent.copied = true;
    sent.systemError = ENOSPC;
    sent.libraryText = QStringLiteral("PNG : short write");
    // Emitting only queues a copy of the report. The receiver runs when events are processed on
    // the next line, so got still holds its defaults until then.
    emit w.saved(0, QStringLiteral("x.png"), sent, ConvertOriginalKept);
    QCoreApplication::processEvents();
    EXPECT_EQ(gotCode, int(ConvertOriginalKept));
    EXPECT_TRUE(got.read && got.sized && got.copied);
    // Joining the four numbers into one text shows at once if two of them were swapped or lost.
    EXPECT_EQ(QStringLiteral("%1 %2x%3x%4").arg(got.page).arg(got.width).arg(got.height).arg(got.bitsPerPixel),
              QStringLiteral("2 40x30x24"));
    EXPECT_EQ(got.inputBytes, Q_INT64_C(5000000000));
    EXPECT_EQ(got.outputBytes, 7);
    EXPECT_EQ(got.systemError, ENOSPC);
    EXPECT_EQ(got.libraryText, sent.libraryText);
    const int prototypeId = metaTypeIdProcessBase();
    EXPECT_EQ(QMetaType::type("ProcessBase*"), prototypeId);
}
