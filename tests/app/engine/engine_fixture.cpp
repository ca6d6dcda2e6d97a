/*
 * Gives the engine tests a writer that breaks off part-way, helpers that make and inspect image
 * files, and a text log of a worker's signals. The failing writer joins the format table through a
 * global test environment set up during static initialisation. Before each test the process-wide
 * format options go back to their defaults and a simple name expander is installed, which is taken
 * out again afterwards.
 */
#include "engine_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"
#include "app/engine/outputtemplate.h"
#include "lib/core/format_table.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "tests/support/private_folders.h"

namespace enginetest {
namespace {

// Index in the format table, or -1 until the failing writer is registered.
int g_failing = -1;

// Leaves a partial file behind it, as a writer that runs out of disk would.
ImageResult failingWrite(StreamSource* source, WriteContext* ctx) {
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    streamWrite("PARTIAL", 1, 7, out);
    ctx->streamClose(out);
    return kImageWriteError;
}

}  // namespace

// The first call appends the entry and later calls return the stored index. The entry shares the
// bmp extension with another format, so tests should pick it by this index, not by suffix.
int failingFormatIndex() {
    if (g_failing < 0) {
        FormatEntry e{};
        e.flags = kFormatWritable;
        e.shortName = "engfail";
        e.description = "Failing test writer";
        e.write = failingWrite;
        e.extensions = "bmp";
        g_failing = formatRegistryAppend(&e);
    }
    return g_failing;
}

int bmpIndex() { return formatIndexByName("bmp"); }
int gifIndex() { return formatIndexByName("gif"); }

bool hasMagick() { return !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty(); }

bool magick(const QStringList& arguments) {
    if (!hasMagick()) return false;
    QProcess p;
    p.start(QStringLiteral("convert"), arguments);
    // A program that could not start makes waitForFinished return false; a crash is ruled out
    // before the exit code counts.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString identify(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h %n\\n"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
    // identify prints a line per frame, so a GIF of three frames gives three lines, of which the
    // first is kept.
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')).value(0);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QString fileNameOnly(const QString& nameTemplate, const QString&, const QString& name, const NameSource&) {
    QString text = nameTemplate;
    // completeBaseName cuts the last suffix alone: a.b.png becomes a.b.
    return text.replace(QLatin1String("{Filename}"), QFileInfo(name).completeBaseName());
}

ConvertParams paramsFor(const QStringList& files, int format) {
    ConvertParams p;
    p.files = files;
    p.format = format;
    p.nameCase = CaseUnchanged;
    p.startIndex = 1;
    p.overwrite = OverwriteReplace;
    p.keepOriginalDate = p.keepSmaller = p.deleteOriginal = p.useRecycleBin = false;
    p.multipage = p.allPages = p.keepFolder = p.keepParentFolder = p.keepExtension = false;
    p.keepMetadata = p.keepIcc = true;
    return p;
}

SignalLog::SignalLog(ConvertThread& w) {
    const auto name = [](const QString& path) { return QFileInfo(path).fileName(); };
    // Direct connections run the lambdas in the emitting thread at the moment of the signal, so
    // the lines keep the order of emission without an event loop. They write through this object,
    // so it must outlive the worker's last signal.
    QObject::connect(&w, &ConvertThread::loaded, &w,
                     [=](int i, QString f, PageReport, int e) {
                         lines << QStringLiteral("loaded %1 %2 %3").arg(i).arg(name(f)).arg(e);
                     },
                     Qt::DirectConnection);
    QObject::connect(&w, &ConvertThread::saved, &w,
                     [=](int i, QString f, PageReport, int e) {
                         lines << QStringLiteral("saved %1 %2 %3").arg(i).arg(name(f)).arg(e);
                     },
                     Qt::DirectConnection);
    QObject::connect(&w, &ConvertThread::info, &w,
                     [=](int i, QString, QString) { lines << QStringLiteral("info %1").arg(i); },
                     Qt::DirectConnection);
    QObject::connect(&w, &ConvertThread::progress, &w,
                     [=](int perc, int left, int) { lines << QStringLiteral("progress %1 %2").arg(perc).arg(left); },
                     Qt::DirectConnection);
}

void EngineTest::SetUp() {
    ASSERT_TRUE(work.isValid());
    defaultFormatOptions() = FormatOptions();
    setOutputTemplateExpander(fileNameOnly);
}

void EngineTest::TearDown() { setOutputTemplateExpander(nullptr); }

}  // namespace enginetest

namespace {
// gtest takes ownership of the environment, which has to be added before RUN_ALL_TESTS; a static
// initialiser runs early enough.
const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment<QCoreApplication>("test_app_engine", [] {
        enginetest::failingFormatIndex();
        metaTypeIdPageReport();
    }));
}
