#pragma once
// The preview worker: applies the checked actions to a private copy of the
// preview image at low priority. A new job abandons the running pass at its
// next action boundary; the window never waits for it.
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

#include "app/actions/actionparams.h"
#include "app/actions/bitmap.h"

class DlgConvertThread : public QThread {
    Q_OBJECT
public:
    explicit DlgConvertThread(QObject* parent = nullptr);
    // Stops the running pass and joins the thread.
    ~DlgConvertThread() override;

    // The newest job replaces any pending one; returns at once.
    void setJob(const QString& file, const Bitmap& bitmap, const QList<ActionInstance>& actions);
    // Drops the running pass and any pending job.
    void abort();

signals:
    // The result of the newest job; never one a later job has replaced.
    // failure says why actions of the chain failed (one line each), empty
    // when every action was carried out.
    void processFinished(Bitmap bitmap, QString failure);

protected:
    void run() override;

private:
    QMutex jobMutex;
    QWaitCondition workCondition;
    QString jobFile;
    Bitmap jobBitmap;
    QList<ActionInstance> jobActions;
    bool hasJob = false;
    bool quitRequested = false;
    quint64 generation = 0;        // counts jobs handed over
    std::atomic<bool> abortPass{false};
};
