#pragma once
// What the input list's benchmarks share: the application started on private
// folders, one background pass of a model, and the program's main.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/browsersettings.h"
#include "app/core/settings/knownformats.h"
#include "app/xmp/xmpdocument.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbloader.h"
#include "tests/support/private_folders.h"

// Settings and metadata ready, with the browser's settings read from root.
inline void startBenchApplication(const QString& root) {
    startWithPrivateFolders(root);
    AppSettings::instance();
    xmpInitialize();
    QSettings store(root + QStringLiteral("/browser.ini"), QSettings::IniFormat);
    BrowserSettings::instance().load(store);
}

// Gives the model the files and returns when the loader's pass completes;
// started runs once the list is set, just before the wait.
inline void runLoaderPass(ItemModel* model, const QStringList& files, const std::function<void()>& started = {}) {
    model->setLoadingEnabled(true, 0);
    QEventLoop loop;
    QObject::connect(model->thumbLoaderThread(), &ThumbLoaderThread::loadFinished, &loop, [&](bool complete) {
        if (complete) loop.quit();
    });
    model->setFiles(QString(), files);
    if (started) started();
    loop.exec();
}

inline int runBenchApplication(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppSettings::destroyInstance();
    exitImageLibrary();
    return 0;
}
