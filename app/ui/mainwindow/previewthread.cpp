/*
 * Runs the preview's action chain on a worker thread that sleeps until its single job slot is
 * filled. setJob fills the slot under jobMutex and run copies it out, so the lock is not held
 * while actions work. Both setJob and abort raise generation and set abortPass, and a pass that
 * finds either changed ends without a signal.
 */
#include "app/ui/mainwindow/previewthread.h"

#include <QStringList>

#include "app/actions/processbase.h"
#include "app/core/settings/appsettings.h"

DlgConvertThread::DlgConvertThread(QObject* parent) : QThread(parent) {
    // Results cross to the receiver's thread in queued signals.
    qRegisterMetaType<Bitmap>("Bitmap");
}

DlgConvertThread::~DlgConvertThread() {
    {
        // The lock must end with this block: run needs jobMutex to see quitRequested, so holding
        // it during wait would block the join forever.
        QMutexLocker lock(&jobMutex);
        quitRequested = true;
        abortPass = true;
        workCondition.wakeAll();
    }
    wait();
}

void DlgConvertThread::setJob(const QString& file, const Bitmap& bitmap, const QList<ActionInstance>& actions) {
    debugPrintf("APPLY....\n");
    // A null image leaves a pending or running job as it is.
    if (bitmap.isNull()) return;
    {
        QMutexLocker lock(&jobMutex);
        jobFile = file;
        jobBitmap = bitmap;
        jobActions = actions;
        hasJob = true;
        ++generation;
        abortPass = true;
        workCondition.wakeAll();
    }
    if (!isRunning()) start(QThread::LowPriority);
}

void DlgConvertThread::abort() {
    QMutexLocker lock(&jobMutex);
    hasJob = false;
    ++generation;
    abortPass = true;
}

void DlgConvertThread::run() {
    for (;;) {
        QString file;
        Bitmap source;
        QList<ActionInstance> actions;
        quint64 pass = 0;
        {
            QMutexLocker lock(&jobMutex);
            while (!hasJob && !quitRequested) workCondition.wait(&jobMutex);
            if (quitRequested) return;
            file = jobFile;
            source = jobBitmap;
            actions = jobActions;
            pass = generation;
            hasJob = false;
            // Cleared under the same lock that takes the job, so a stop request from a later
            // setJob or abort cannot be wiped out.
            abortPass = false;
        }
        // The shared source stays untouched: the chain works on a private copy.
        Bitmap result = source;
        if (!actions.isEmpty() && result.detach() != kImageOk) continue;
        ApplyContext context;
        context.counter = 0;
        context.outputName = QStringLiteral("OUTPUT_FILENAME.EXT");
        QStringList failures;
        for (const ActionInstance& action : actions) {
            if (abortPass) break;
            // A failing action does not stop the chain, but it is said: the
            // batch saves nothing for such a picture.
            QString reason;
            if (!applyAction(*action.prototype, file, &result, action.params, &context, &reason)) failures << reason;
        }
        QMutexLocker lock(&jobMutex);
        // Test and signal share the lock, so no newer job can slip in between them.
        if (!abortPass && pass == generation) emit processFinished(result, failures.join(QLatin1Char('\n')));
    }
}
