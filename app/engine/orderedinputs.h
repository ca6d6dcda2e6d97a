#pragma once
// The inputs of a headless batch converted several at once, with the
// outcome of converting them one after another: each input names its
// results in turn, in list order; before it looks at the file system for a
// name it waits for the inputs before it that may still make or remove such
// a file; its reports go out in list order; and it starts only when its
// picture fits beside the ones being converted.
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Files whose names begin with prefix in folder: what an input may make or
// remove there (its results and their companions, numbered names, the
// fallback of keep-smaller, the original it deletes).
struct NameClaim {
    QString folder;
    QString prefix;
};

// The claim of a path's folder and the first characters of its base name.
// Letter case is not told apart: the folder may be on a file system that
// does not.
NameClaim nameClaimOf(const QString& path);
// The same with the whole base name: between pages of one input, whose names
// share the input's and differ in the page number at their end.
NameClaim pageClaimOf(const QString& path);
// Two claims that a file may meet: one folder, one prefix beginning the other.
bool claimsMeet(const NameClaim& a, const NameClaim& b);

// The memory a batch lets its pictures take at once: half of what the
// system has available.
uint64_t batchMemoryBudget();
// What converting a picture of this size may take: the picture and a
// working copy of it at the given bytes a pixel, and room for the codecs.
uint64_t pictureMemoryEstimate(int64_t width, int64_t height, int bytesPerPixel);

// What a thread of the batch takes up next: an input (page 0, with all of it
// that is not shared) or a shared page of an input in hand.
struct OrderedWork {
    int index = -1;  // -1: nothing is left
    int page = 0;
    std::function<void(int page)> runPage;  // set for a shared page
};

class OrderedInputs {
public:
    // memoryBudget: what the admitted inputs' estimates may add up to.
    OrderedInputs(int inputs, uint64_t memoryBudget);
    // The budget asked of `memoryBudget` the first time a picture would run
    // beside another: a batch that never runs two needs none.
    OrderedInputs(int inputs, std::function<uint64_t()> memoryBudget);

    // The next input in list order once its estimate (asked outside the
    // lock) fits beside those running; an input alone always runs. -1 once
    // every input was handed out, or after a stop.
    int admitNext(const std::function<uint64_t(int index)>& estimate);
    // A shared page of an input in hand that fits beside the pictures being
    // converted, else the next input (admitNext); waits while neither is
    // there and inputs still run. Index -1 once every input has finished, or
    // after a stop.
    OrderedWork nextWork(const std::function<uint64_t(int index)>& estimate);
    // Inputs admitted and not yet finished, and shared pages being converted.
    int running() const;

    // Pages firstShared.. of the entered input at index, of pages in all,
    // go to files of their own and may be converted by other threads
    // (runPage, on theirs) beside the input's own. The page holding the turn
    // is firstShared - 1 (0 when it is 0); its claims are pageClaims.
    void sharePages(int index, int pages, int firstShared, const QList<NameClaim>& pageClaims,
                    std::function<void(int page)> runPage);
    // The input's next shared page no thread has taken, for its own thread;
    // -1 when none is left or after a stop.
    int takePage(int index);
    // Blocks until every page before page has named; false when the batch
    // stopped first: the page is not reached.
    bool enterPage(int index, int page);
    // The page names nothing more: the next page may enter, and after the
    // last, the next input.
    void passPage(int index, int page);
    // The page is done (or not reached): its claims go, the kept reports of
    // the pages after it follow in order. byOtherThread: it was taken by
    // nextWork.
    void finishPage(int index, int page, bool byOtherThread);
    // Waits until the pages other threads took have finished; the input's
    // reports go out at once from then on.
    void closePages(int index);
    // The stop the page heeds.
    const std::atomic<bool>* pageStopFlag(int index, int page) const;

    // Blocks until every input before index has named its last result; false
    // when the batch stopped first: the input is not reached.
    bool enter(int index);
    // The input names nothing more: the next may enter.
    void passTurn(int index);
    // Notes what index may make or remove until it finishes, and waits while
    // an unfinished input before it holds a claim that meets one of these;
    // and, for a shared page, what the page may make until it finishes,
    // while an unfinished page before it holds a claim meeting pageClaims.
    void claimAndWait(int index, const QList<NameClaim>& claims, int page = 0, const QList<NameClaim>& pageClaims = {});

    // Waits until every input before index has finished.
    void waitForEarlier(int index);

    // Runs emitReport now when index entered and every input before it finished
    // (and, for a shared page, every page before it); else keeps it until
    // then. A report of an input that is not reached is dropped.
    void report(int index, std::function<void()> emitReport, int page = 0);
    // The input is done (or not reached): its claims go, the kept reports
    // of the inputs after it follow in order.
    void finish(int index);
    // Every kept report of the inputs that entered, in order, now, and any
    // later one at once: a process about to end says what it did.
    void releaseAll();

    // The input holding the turn stops at its next check; the inputs after
    // it are not reached. Inputs that named all their results finish them.
    // True when an input had taken its turn by then (the run had begun).
    bool stop();
    // The stop an entered input heeds.
    const std::atomic<bool>* stopFlag(int index) const { return &inputs[size_t(index)].stop; }
    // Inputs that entered; the ones after them were not reached.
    int enteredCount() const;

private:
    // The shared pages of one input.
    struct Pages {
        explicit Pages(int n)
            : count(n),
              stops(new std::atomic<bool>[size_t(n)]),
              finished(size_t(n), 0),
              kept(size_t(n)),
              claims(size_t(n)) {
            for (int p = 0; p < n; ++p) stops[size_t(p)] = false;
        }
        const int count;
        int next = 0;      // the next page not taken
        int turn = 0;      // the page that may name now
        int head = 0;      // the first unfinished page: its reports go out
        int byOthers = 0;  // pages other threads took and have not finished
        bool open = true;  // until closePages
        std::function<void(int page)> run;
        std::unique_ptr<std::atomic<bool>[]> stops;  // page 0's is the input's own
        std::vector<char> finished;
        std::vector<std::vector<std::function<void()>>> kept;
        std::vector<QList<NameClaim>> claims;
    };
    struct Input {
        std::atomic<bool> stop{false};
        bool admitted = false, entered = false, passed = false, finished = false;
        uint64_t memory = 0;
        bool estimateLater = false;  // admitted alone: memory asked when its pages are shared
        QList<NameClaim> claims;
        std::vector<std::function<void()>> kept;
        std::unique_ptr<Pages> pages;  // once shared
    };
    bool claimedBefore(int index, const QList<NameClaim>& claims) const;
    bool pageClaimedBefore(int index, int page, const QList<NameClaim>& claims) const;
    // A report of the input, in the input's order.
    void reportInOrder(int index, std::function<void()> emitReport);
    void passInputTurn(int index);
    // Runs the kept reports of the input in hand once it may report.
    void releaseHead();

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<Input[]> inputs;
    const int count;
    // Caller holds the lock.
    uint64_t budget();
    std::function<uint64_t()> budgetSource;
    uint64_t budgetValue = 0;
    int nextTicket = 0;  // inputs handed a place in the admission order
    int admitted = 0;    // inputs admitted, in order
    int runningInputs = 0;
    int runningPages = 0;  // shared pages other threads took
    uint64_t memoryInUse = 0;
    std::function<uint64_t(int index)> lateEstimate;  // for an input admitted alone
    int turn = 0;        // the input that may name now
    int entered = 0;
    int head = 0;        // the first unfinished input: its reports go out
    bool stopped = false;
    bool released = false;
};
