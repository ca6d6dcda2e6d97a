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
// Two claims that a file may meet: one folder, one prefix beginning the other.
bool claimsMeet(const NameClaim& a, const NameClaim& b);

// The memory a batch lets its pictures take at once: half of what the
// system has available.
uint64_t batchMemoryBudget();
// What converting a picture of this size may take: the picture and a
// working copy of it at the given bytes a pixel, and room for the codecs.
uint64_t pictureMemoryEstimate(int64_t width, int64_t height, int bytesPerPixel);

class OrderedInputs {
public:
    // memoryBudget: what the admitted inputs' estimates may add up to.
    OrderedInputs(int inputs, uint64_t memoryBudget);

    // The next input in list order once its estimate (asked outside the
    // lock) fits beside those running; an input alone always runs. -1 once
    // every input was handed out, or after a stop.
    int admitNext(const std::function<uint64_t(int index)>& estimate);
    // Inputs admitted and not yet finished.
    int running() const;

    // Blocks until every input before index has named its last result; false
    // when the batch stopped first: the input is not reached.
    bool enter(int index);
    // The input names nothing more: the next may enter.
    void passTurn(int index);
    // Notes what index may make or remove until it finishes, and waits while
    // an unfinished input before it holds a claim that meets one of these.
    void claimAndWait(int index, const QList<NameClaim>& claims);

    // Waits until every input before index has finished.
    void waitForEarlier(int index);

    // Runs emitReport now when index entered and every input before it finished;
    // else keeps it until then. A report of an input that is not reached is
    // dropped.
    void report(int index, std::function<void()> emitReport);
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
    struct Input {
        std::atomic<bool> stop{false};
        bool admitted = false, entered = false, passed = false, finished = false;
        uint64_t memory = 0;
        QList<NameClaim> claims;
        std::vector<std::function<void()>> kept;
    };
    bool claimedBefore(int index, const QList<NameClaim>& claims) const;
    // Runs the kept reports of the input in hand once it may report.
    void releaseHead();

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<Input[]> inputs;
    const int count;
    const uint64_t budget;
    int nextTicket = 0;  // inputs handed a place in the admission order
    int admitted = 0;    // inputs admitted, in order
    int runningInputs = 0;
    uint64_t memoryInUse = 0;
    int turn = 0;        // the input that may name now
    int entered = 0;
    int head = 0;        // the first unfinished input: its reports go out
    bool stopped = false;
    bool released = false;
};
