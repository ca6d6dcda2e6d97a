#include "app/core/io/outputguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <mutex>

namespace {

struct Guard {
    // Recursive: a thread that has put a result in place keeps it until the
    // result is counted, and may put more (its extra copies) meanwhile.
    std::recursive_mutex mutex;
    QSet<QString> partial;
    bool abandoned = false;
};

Guard& guard() {
    static Guard g;
    return g;
}

thread_local ResultCommitScope* t_scope = nullptr;

}  // namespace

bool makePartialOutput(const std::function<QString()>& make, QString* path) {
    Guard& g = guard();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    path->clear();
    if (g.abandoned) return false;
    *path = make();
    if (!path->isEmpty()) g.partial.insert(*path);
    return true;
}

void forgetPartialOutput(const QString& path) {
    Guard& g = guard();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    g.partial.remove(path);
}

bool commitPartialOutput(const QString& privatePath, const std::function<bool()>& rename) {
    Guard& g = guard();
    g.mutex.lock();
    if (g.abandoned) {
        g.mutex.unlock();
        return false;
    }
    const bool done = rename();
    if (done) g.partial.remove(privatePath);
    // Inside a scope the lock stays until the result is counted.
    if (done && t_scope && !t_scope->locked) {
        t_scope->locked = true;
        return true;
    }
    g.mutex.unlock();
    return done;
}

ResultCommitScope::ResultCommitScope() {
    if (!t_scope) t_scope = this;
}

ResultCommitScope::~ResultCommitScope() {
    if (t_scope != this) return;
    t_scope = nullptr;
    if (locked) guard().mutex.unlock();
}

void abandonPartialOutputs() {
    Guard& g = guard();
    // Never released: the process ends with what was counted.
    g.mutex.lock();
    g.abandoned = true;
    for (const QString& path : qAsConst(g.partial)) {
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            std::remove(QFile::encodeName(path).constData());
    }
    g.partial.clear();
}
