#include "lib/core/threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> gThreads{0};

// Past this many parts a call's parts wait for threads that are already busy.
constexpr int kMaxWorkers = 256;

int defaultThreads() {
    static const int count = [] {
        // The usual OpenMP setting still chooses the count, as it always has.
        if (const char* env = std::getenv("OMP_NUM_THREADS")) {
            char* end = nullptr;
            const long n = std::strtol(env, &end, 10);
            if (end != env && n > 0) return int(n < kMaxWorkers ? n : kMaxWorkers);
        }
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return int(CPU_COUNT(&set));
        const unsigned hw = std::thread::hardware_concurrency();
        return hw ? int(hw) : 1;
    }();
    return count;
}

// The part the current thread runs; -1 outside a parallel call.
thread_local int tPart = -1;
// The calling thread's own count; 0 when the process's applies.
thread_local int tThreads = 0;

struct Job {
    LibraryPartFunction fn;
    void* user;
    int parts;
    int claimed = 0;  // parts handed out, under the pool's lock
    int done = 0;     // parts finished, under the pool's lock
    std::condition_variable finished;
};

// Worker threads wait on one condition and take parts of the oldest job with
// parts left; the caller of a job takes parts of it too, so a job always
// finishes even when every worker is busy with another one.
class Pool {
public:
    // Part 0 is the caller's own, so a part that polls the caller's callbacks
    // runs on the caller's thread.
    void run(Job* job) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const int wanted = std::min(job->parts - 1, kMaxWorkers);
            while (workers_ < wanted) {
                // A thread the system will not give (its stack over an
                // address-space cap, the task limit reached) leaves the parts
                // to the threads there are: the caller takes whatever is left.
                try {
                    std::thread(&Pool::work, this).detach();
                } catch (const std::system_error&) {
                    break;
                }
                ++workers_;
            }
            job->claimed = 1;
            jobs_.push_back(job);
        }
        wake_.notify_all();
        runPart(job, 0);
        for (;;) {
            int part;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (job->claimed >= job->parts) break;
                part = claim(job);
            }
            runPart(job, part);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        job->finished.wait(lock, [job] { return job->done >= job->parts; });
    }

private:
    // Hands out the next part; the job leaves the queue with its last one.
    int claim(Job* job) {
        const int part = job->claimed++;
        if (job->claimed >= job->parts)
            for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
                if (*it == job) {
                    jobs_.erase(it);
                    break;
                }
        return part;
    }

    void runPart(Job* job, int part) {
        tPart = part;
        job->fn(job->user, part);
        tPart = -1;
        // The count changes under the lock: once the caller sees it complete,
        // no worker touches the job again.
        std::lock_guard<std::mutex> lock(mutex_);
        if (++job->done >= job->parts) job->finished.notify_all();
    }

    [[noreturn]] void work() {
        for (;;) {
            Job* job;
            int part;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = jobs_.front();
                part = claim(job);
            }
            runPart(job, part);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> jobs_;  // jobs with parts not yet handed out
    int workers_ = 0;
};

// Never destroyed: detached workers may still wait on it while the process ends.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

int libraryMaxThreads() {
    if (tThreads > 0) return tThreads;
    const int n = gThreads.load(std::memory_order_relaxed);
    return n > 0 ? n : defaultThreads();
}

void librarySetThreads(int count) { gThreads.store(count > 0 ? count : 0, std::memory_order_relaxed); }

void librarySetThreadsForThisThread(int count) { tThreads = count > 0 ? count : 0; }

int libraryThreadNumber() { return tPart < 0 ? 0 : tPart; }

void libraryRunParts(int parts, LibraryPartFunction fn, void* user) {
    if (parts <= 0) return;
    if (parts == 1) {
        // No threads at this level: calls inside may still use them.
        fn(user, 0);
        return;
    }
    if (tPart >= 0) {
        // Calls from inside a part stay on their thread, as nested OpenMP
        // regions did.
        const int outer = tPart;
        for (int part = 0; part < parts; ++part) {
            tPart = part;
            fn(user, part);
        }
        tPart = outer;
        return;
    }
    Job job;
    job.fn = fn;
    job.user = user;
    job.parts = parts;
    pool().run(&job);
}
