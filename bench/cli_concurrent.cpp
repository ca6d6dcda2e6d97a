// Runs a script over a list file as a concurrent batch on N pool threads, the
// way the window does with several cores chosen; for the batch benchmark.
// Usage: cli_concurrent SCRIPT @LIST THREADS
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

#include "app/actions/catalogue.h"
#include "app/core/settings/appsettings.h"
#include "app/core/startup/commandline.h"
#include "app/core/settings/knownformats.h"
#include "app/core/startup/startup.h"
#include "app/engine/commandlinebatch.h"
#include "app/engine/convertthread.h"
#include "app/platform/folders.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The program's own names and folders, so the same settings store is read as by brimsel -cli.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tarvel.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Brimsel"));
    setAppFolders(appFoldersFromEnvironment());
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4 || !args.at(2).startsWith(QLatin1Char('@'))) {
        std::fprintf(stderr, "usage: cli_concurrent SCRIPT @LIST THREADS\n");
        return 2;
    }
    QStringList files;
    if (!readInputListFile(args.at(2).mid(1), &files)) return 2;
    loadAllSettings(StartupHooks());
    QList<ProcessBase*> catalogue = createActionCatalogue();
    ConvertParams params = convertParamsFromScript(args.at(1), catalogue);
    params.files = files;
    int failed = 0;
    {
        ConvertThread worker(params, nullptr);
        QObject::connect(
            &worker, &ConvertThread::saved, &worker,
            [&failed](int, const QString&, const PageReport&, int error) { failed += error != 0; },
            Qt::QueuedConnection);
        if (!worker.prepareConcurrent()) {
            std::fprintf(stderr, "the batch cannot run concurrently\n");
            return 2;
        }
        QEventLoop loop;
        QObject::connect(&worker, &ConvertThread::concurrentFinished, &loop, &QEventLoop::quit);
        worker.runConcurrent(args.at(3).toInt());
        loop.exec();
        QCoreApplication::processEvents();
    }
    qDeleteAll(catalogue);
    return failed ? 1 : 0;
}
