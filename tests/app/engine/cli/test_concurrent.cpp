// The concurrent run writes what the sequential one writes, leaves the pool
// and the library's thread count as it found them, and a refused plan leaves
// nothing behind for the sequential run.
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <mutex>

#include "app/core/settings/knownformats.h"
#include "app/engine/commandlinebatch.h"
#include "app/engine/convertthread.h"
#include "cli_fixture.h"
#include "lib/core/format_table.h"
#include "lib/core/resize.h"
#include "tests/support/private_folders.h"

namespace {
class ConcurrentTest : public ScriptTest {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_app_cli";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        ScriptTest::SetUp();
        startWithPrivateFolders(path(QStringLiteral("env")));
        metaTypeIdPageReport();
        real = createActionCatalogue();
    }
    void TearDown() override {
        qDeleteAll(real);
        exitImageLibrary();
        ScriptTest::TearDown();
    }
    bool makeInputs() {
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty()) return false;
        QDir().mkpath(path(QStringLiteral("in")));
        const char* specs[][2] = {{"300x200", "a.jpg"}, {"120x400", "b.jpg"}, {"500x500", "c.png"},
                                  {"64x48", "d.jpg"},   {"333x111", "e.jpg"}};
        for (const auto& s : specs) {
            const QString out = path(QStringLiteral("in/") + QLatin1String(s[1]));
            if (QProcess::execute(convert, {QStringLiteral("-size"), QLatin1String(s[0]), QStringLiteral("-seed"),
                                            QStringLiteral("1"), QStringLiteral("plasma:fractal"), out}) != 0)
                return false;
            inputs << out;
        }
        return true;
    }
    ConvertParams paramsFor(const QString& folder, const char* format, const char* options = "overwrite=\"3\"") {
        const QByteArray xml = "<Tarvel_script version=\"1.0\" name=\"c\"><Resize mode=\"1\" unit=\"0\" width=\"100\" "
                               "height=\"100\" ratio=\"true\" orientation=\"false\" enlarge=\"0\" resample=\"7\" "
                               "sizeM=\"1\" gamma_correct=\"false\"/><Output folder=\"" +
                               folder.toUtf8() + "\" filename=\"{Filename}_$$\" format=\"" + format +
                               "\"><Options " + QByteArray(options) + "/></Output></Tarvel_script>";
        ConvertParams p = convertParamsFromScript(writeFile(QStringLiteral("c.qvb"), xml), real);
        p.files = inputs;
        return p;
    }
    // File bytes with every Exif date-time text ("YYYY:MM:DD HH:MM:SS")
    // masked: a rebuilt Exif block stamps the time of the save, and the two
    // runs may fall into different seconds.
    static QMap<QString, QByteArray> contents(const QString& folder) {
        static const char kShape[] = "dddd:dd:dd dd:dd:dd";
        QMap<QString, QByteArray> out;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            file.open(QIODevice::ReadOnly);
            QByteArray bytes = file.readAll();
            const int n = int(sizeof kShape) - 1;
            for (int at = 0; at + n <= bytes.size(); ++at) {
                int k = 0;
                for (; k < n; ++k) {
                    const char c = bytes[at + k];
                    if (kShape[k] == 'd' ? !(c >= '0' && c <= '9') : c != kShape[k]) break;
                }
                if (k == n) bytes.replace(at, n, QByteArray(n, 'X'));
            }
            out.insert(f.fileName(), bytes);
        }
        return out;
    }

    // count small BMP files in "many", added to the inputs.
    void makeSmallBitmaps(int count) {
        QDir().mkpath(path(QStringLiteral("many")));
        // 24 x 16 pixels of 24-bit BMP, rows of 72 bytes need no padding.
        auto le = [](QByteArray& b, quint32 v, int n) {
            for (int k = 0; k < n; ++k) b += char(v >> (8 * k));
        };
        for (int i = 0; i < count; ++i) {
            QByteArray bmp = "BM";
            le(bmp, 54 + 24 * 16 * 3, 4);
            le(bmp, 0, 4);
            le(bmp, 54, 4);
            for (quint32 v : {40u, 24u, 16u}) le(bmp, v, 4);
            le(bmp, 1, 2);
            le(bmp, 24, 2);
            for (int k = 0; k < 6; ++k) le(bmp, 0, 4);
            for (int px = 0; px < 24 * 16; ++px) {
                bmp += char(px * 7 + i);
                bmp += char(i * 5);
                bmp += char(px);
            }
            inputs << writeFile(QStringLiteral("many/m%1.bmp").arg(i, 2, 10, QLatin1Char('0')), bmp);
        }
    }

    QList<ProcessBase*> real;
    QStringList inputs;
};
}  // namespace

TEST_F(ConcurrentTest, WritesTheSameFilesAsTheSequentialRun) {
    if (!makeInputs()) GTEST_SKIP() << "ImageMagick is missing";
    {
        ConvertThread worker(paramsFor(path(QStringLiteral("seq")), "JPEG"), nullptr);
        QEventLoop loop;
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
        worker.start();
        loop.exec();
    }
    const int libraryThreads = libraryMaxThreads();
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    ConvertThread worker(paramsFor(path(QStringLiteral("con")), "JPEG"), nullptr);
    QMutex mutex;
    int savedOk = 0;
    QObject::connect(
        &worker, &ConvertThread::saved, &worker,
        [&](int index, const QString&, const PageReport& report, int error) {
            QMutexLocker lock(&mutex);
            EXPECT_EQ(index, -1);
            EXPECT_GT(report.outputBytes, 0);
            if (error == 0) ++savedOk;
        },
        Qt::DirectConnection);
    ASSERT_TRUE(worker.prepareConcurrent());
    ASSERT_EQ(worker.plannedItems().size(), inputs.size());
    QEventLoop loop;
    QObject::connect(&worker, &ConvertThread::concurrentFinished, &loop, &QEventLoop::quit);
    worker.runConcurrent(4);
    loop.exec();
    QCoreApplication::processEvents();
    EXPECT_EQ(savedOk, inputs.size());

    const QMap<QString, QByteArray> seq = contents(path(QStringLiteral("seq")));
    const QMap<QString, QByteArray> con = contents(path(QStringLiteral("con")));
    EXPECT_EQ(seq.keys(), con.keys());
    EXPECT_EQ(seq.size(), inputs.size());
    EXPECT_TRUE(seq.contains(QStringLiteral("a_01.jpg"))) << seq.keys().join(QLatin1Char(' ')).toStdString();
    for (auto it = seq.cbegin(); it != seq.cend(); ++it)
        EXPECT_TRUE(con.value(it.key()) == it.value()) << it.key().toStdString();
    EXPECT_EQ(libraryMaxThreads(), libraryThreads);
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), poolThreads);
}

TEST_F(ConcurrentTest, RefusedPlanLeavesACleanStart) {
    if (!makeInputs()) GTEST_SKIP() << "ImageMagick is missing";
    QByteArray multiPageFormat;
    for (int i = 0; i < formatCount() && multiPageFormat.isEmpty(); ++i)
        if (formatCanWrite(i) && formatIsMultiPage(i)) multiPageFormat = QByteArray(formatShortName(i)).toUpper();
    if (multiPageFormat.isEmpty()) GTEST_SKIP() << "no multi-page writer";
    const QString pages = path(QStringLiteral("in/pages.tif"));
    ASSERT_EQ(QProcess::execute(QStandardPaths::findExecutable(QStringLiteral("convert")),
                                {inputs[0], inputs[1], pages}),
              0);
    // The plan reports the broken input and names a page of a.jpg before the
    // two-page input into one file refuses the concurrent run.
    inputs = QStringList{writeFile(QStringLiteral("in/broken.jpg"), "not a picture"), inputs[0], pages};
    ConvertThread worker(
        paramsFor(path(QStringLiteral("tif")), multiPageFormat.constData(), "overwrite=\"3\" multipage=\"true\" allPages=\"true\""),
        nullptr);
    int reports = 0;
    QObject::connect(&worker, &ConvertThread::loaded, &worker, [&](int, QString, PageReport, int) { ++reports; },
                     Qt::DirectConnection);
    QObject::connect(&worker, &ConvertThread::saved, &worker, [&](int, QString, PageReport, int) { ++reports; },
                     Qt::DirectConnection);
    EXPECT_FALSE(worker.prepareConcurrent());
    EXPECT_EQ(reports, 0);
    const BatchTally tally = worker.tally();
    EXPECT_EQ(tally.pagesLoaded, 0);
    EXPECT_EQ(tally.skipped, 0);
    EXPECT_EQ(tally.failed, 0) << "the broken input is reported and counted by the sequential run";
    EXPECT_TRUE(worker.plannedItems().isEmpty());
}

// Many items on few threads: every item saves, the library runs one thread
// while the batch does, and a stop in the middle ends the run cleanly. Run
// under ThreadSanitizer, this is the check on what the items share.
TEST_F(ConcurrentTest, ManyItemsOnTheBatchsOwnPool) {
    makeSmallBitmaps(40);
    const int libraryThreads = libraryMaxThreads();
    for (const bool stopEarly : {false, true}) {
        ConvertThread worker(paramsFor(path(stopEarly ? QStringLiteral("stopped") : QStringLiteral("all")), "PNG"),
                             nullptr);
        std::mutex mutex;
        int savedOk = 0;
        int libraryThreadsSeen = 0;
        QObject::connect(
            &worker, &ConvertThread::saved, &worker,
            [&](int, const QString&, const PageReport&, int error) {
                std::lock_guard<std::mutex> lock(mutex);
                if (error == 0) ++savedOk;
                libraryThreadsSeen = qMax(libraryThreadsSeen, libraryMaxThreads());
            },
            Qt::DirectConnection);
        ASSERT_TRUE(worker.prepareConcurrent());
        ASSERT_EQ(worker.plannedItems().size(), inputs.size());
        QEventLoop loop;
        QObject::connect(&worker, &ConvertThread::concurrentFinished, &loop, &QEventLoop::quit);
        if (stopEarly) {
            QObject::connect(&worker, &ConvertThread::progress, &worker, [&worker](int, int, int) { worker.stop(); });
        }
        worker.runConcurrent(3);
        loop.exec();
        EXPECT_EQ(libraryThreadsSeen, 1);
        EXPECT_EQ(libraryMaxThreads(), libraryThreads);
        const BatchTally tally = worker.tally();
        EXPECT_EQ(tally.created + tally.overwritten, savedOk);
        // Every item is accounted once: saved, or not reached by the stop.
        EXPECT_EQ(tally.created + tally.overwritten + tally.skipped + tally.failed + tally.notReached, inputs.size());
        EXPECT_EQ(tally.stopped, stopEarly);
        if (stopEarly) {
            // A stop can land between an item's load and its save: that page
            // was loaded but not saved. At most one such page per thread.
            EXPECT_GE(tally.pagesLoaded, savedOk);
            EXPECT_LE(tally.pagesLoaded, savedOk + 3) << "only pages actually loaded count";
            EXPECT_LT(savedOk, inputs.size());
        } else {
            EXPECT_EQ(tally.pagesLoaded, savedOk);
            EXPECT_EQ(savedOk, inputs.size());
            EXPECT_EQ(QDir(path(QStringLiteral("all"))).entryList(QDir::Files).size(), inputs.size());
        }
    }
}

// The pool has its size before the first item starts: items never run on
// more threads, or more of them at once, than the batch asked for. One
// thread is the sharp case (an unsized pool would start several); repeated
// because a late sizing only shows now and then.
TEST_F(ConcurrentTest, ItemsRunOnNoMoreThreadsThanAskedFor) {
    makeSmallBitmaps(24);
    struct Case {
        int threads, runs;
    } cases[] = {{1, 4}, {2, 2}};
    int run = 0;
    for (const Case& c : cases)
        for (int k = 0; k < c.runs; ++k, ++run) {
            SCOPED_TRACE(testing::Message() << c.threads << " threads, run " << k);
            ConvertThread worker(paramsFor(path(QStringLiteral("pool%1").arg(run)), "PNG"), nullptr);
            std::mutex mutex;
            QSet<QThread*> threads;
            int running = 0, mostRunning = 0, savedOk = 0;
            QObject::connect(
                &worker, &ConvertThread::load, &worker,
                [&](int, const QString&) {
                    std::lock_guard<std::mutex> lock(mutex);
                    threads.insert(QThread::currentThread());
                    mostRunning = qMax(mostRunning, ++running);
                },
                Qt::DirectConnection);
            QObject::connect(
                &worker, &ConvertThread::saved, &worker,
                [&](int, const QString&, const PageReport&, int error) {
                    std::lock_guard<std::mutex> lock(mutex);
                    --running;
                    if (error == 0) ++savedOk;
                },
                Qt::DirectConnection);
            ASSERT_TRUE(worker.prepareConcurrent());
            QEventLoop loop;
            QObject::connect(&worker, &ConvertThread::concurrentFinished, &loop, &QEventLoop::quit);
            worker.runConcurrent(c.threads);
            loop.exec();
            EXPECT_EQ(savedOk, inputs.size());
            EXPECT_LE(threads.size(), c.threads);
            EXPECT_LE(mostRunning, c.threads);
            EXPECT_FALSE(threads.contains(QThread::currentThread()));
        }
}

// A target is the file that was at its path when the plan named it: one
// renamed over it, or put where there was none, between the plan and the
// item is kept, and nothing of the result goes in, for a result of one file
// and for one file of a result of several.
TEST_F(ConcurrentTest, ATargetChangedSinceThePlanIsKept) {
    makeSmallBitmaps(1);
    const struct {
        const char* format;
        const char* changed;  // added to the planned name's base; empty: the name itself
    } cases[] = {{"PNG", ""}, {"ARCIB", "_green.flt"}};
    const QByteArray users = "the user's own file";
    for (const auto& c : cases)
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.format << (existed ? ", renamed over a file" : ", put where none was"));
            const QString rel = QStringLiteral("out-%1-%2").arg(QLatin1String(c.format)).arg(existed);
            const QString folder = path(rel);
            QDir().mkpath(folder);
            const ConvertParams params = paramsFor(folder, c.format, "overwrite=\"0\"");
            QString changed;
            {
                ConvertThread planOnly(params, nullptr);
                ASSERT_TRUE(planOnly.prepareConcurrent());
                ASSERT_EQ(planOnly.plannedItems().size(), 1);
                const QString output = planOnly.plannedItems().first().output;
                changed = *c.changed ? folder + QLatin1Char('/') + QFileInfo(output).completeBaseName() +
                                           QLatin1String(c.changed)
                                     : output;
            }
            if (existed) writeFile(rel + QLatin1Char('/') + QFileInfo(changed).fileName(), "an old result");

            ConvertThread worker(params, nullptr);
            QList<int> codes;
            QObject::connect(
                &worker, &ConvertThread::saved, &worker,
                [&](int, const QString&, const PageReport&, int error) { codes << error; }, Qt::DirectConnection);
            ASSERT_TRUE(worker.prepareConcurrent());
            const QString swap = writeFile(QStringLiteral("swap"), users);
            ASSERT_EQ(::rename(QFile::encodeName(swap).constData(), QFile::encodeName(changed).constData()), 0);
            QEventLoop loop;
            QObject::connect(&worker, &ConvertThread::concurrentFinished, &loop, &QEventLoop::quit);
            worker.runConcurrent(2);
            loop.exec();

            EXPECT_EQ(codes, QList<int>{ConvertTargetChanged});
            EXPECT_EQ(worker.tally().failed, 1);
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QFileInfo(changed).fileName()});
            QFile kept(changed);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), users);
        }
}
