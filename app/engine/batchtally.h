#pragma once
// What a batch did with its results, each counted once, and the count lines
// of the closing summary that the window and the headless batch both show.
#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

// A result is one output: one per input, or one per page where the pages of
// an input go to files of their own.
struct BatchTally {
    int inputs = 0;
    int pagesLoaded = 0;
    int created = 0;      // written where no file was
    int overwritten = 0;  // written over an existing file
    int skipped = 0;      // left alone by the overwrite policy or a read-only original
    int kept = 0;         // keep-smaller: the result was larger, the original stays as it is
    int failed = 0;
    int notReached = 0;   // results a stopped batch did not get to
    int heldBack = 0;     // hot-folder files read incomplete, to be tried again once settled
    bool stopped = false;
};

// How one result ended, as the tally counts it.
enum ResultKind { ResultSaved, ResultSkipped, ResultKept, ResultFailed, ResultStopped };

// The tally of a running batch; the pool's threads count into it together.
class BatchCounter {
public:
    explicit BatchCounter(int inputs);

    // Back to nothing counted.
    void reset();
    void countLoaded();
    // One result of the input at index. replaced: how many of the result's
    // files were there before; a result of several files counts each of them.
    void countResult(int index, ResultKind kind, int replaced = 0, int files = 1);
    // Where the run is: an input in hand, its results, and how many of them
    // are counted so far. A run of several inputs at once has several in hand.
    void notePosition(int index, int expected, int done);
    // A stop ended the input at index after resultsDone of its results.
    void stopInput(int index, int results, int resultsDone);
    // The input at index is no longer in hand.
    void endInput(int index);
    // The run ended with inputsLeft inputs not begun.
    void finishRun(int inputsLeft, bool stopped);
    void setStopped(bool stopped);

    // What the batch did, each result counted once; complete once it has ended.
    BatchTally tally() const;
    // The same while the run is still going, as if it stopped now: the
    // results in hand and every later input count as not reached.
    BatchTally tallyNow() const;

private:
    mutable std::mutex mutex;
    BatchTally counts;
    struct RunPosition {
        int expected = 1;  // its results
        int done = 0;      // of them, counted
    };
    bool running = false;
    int lastBegun = -1;                // the last input begun; the ones after it are not
    QHash<int, RunPosition> inHand;    // input index -> its results
};

// The count lines, starting with a line feed and ending with one:
// "Input files:", "Extracted pages:", then each outcome that occurred.
QString batchSummaryText(const BatchTally& tally);
// The summary of a batch of so many inputs stopped before it reached any.
QString unreachedBatchSummary(int inputs);

// The size line under a saved file: "\t\tIN -> OUT (+N%)", the change signed
// and truncated toward zero; sizeText shows a byte count.
QString sizeChangeLine(qint64 inputBytes, qint64 outputBytes, QString (*sizeText)(qint64 bytes));

// The closing lists of the files that failed, by the step that failed
// (loading, an action, saving), and of those the overwrite policy left
// alone, each a block under a rule, then a closing rule; nothing when all
// are empty.
QStringList batchListBlocks(const QStringList& loadErrors, const QStringList& actionErrors,
                            const QStringList& saveErrors, const QStringList& skipped);
