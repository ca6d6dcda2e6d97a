#pragma once
// What a batch did with its results, each counted once, and the count lines
// of the closing summary that the window and the headless batch both show.
#include <QString>
#include <QStringList>

// A result is one output: one per input, or one per page where the pages of
// an input go to files of their own.
struct BatchTally {
    int inputs = 0;
    int pagesLoaded = 0;
    int created = 0;      // written where no file was
    int overwritten = 0;  // written over an existing file
    int skipped = 0;      // left alone by the overwrite policy or a read-only original
    int failed = 0;
    int notReached = 0;   // results a stopped batch did not get to
    int heldBack = 0;     // hot-folder files read incomplete, to be tried again once settled
    bool stopped = false;
};

// The count lines, starting with a line feed and ending with one:
// "Input files:", "Extracted pages:", then each outcome that occurred.
QString batchSummaryText(const BatchTally& tally);

// The size line under a saved file: "\t\tIN -> OUT (+N%)", the change signed
// and truncated toward zero; sizeText shows a byte count.
QString sizeChangeLine(qint64 inputBytes, qint64 outputBytes, QString (*sizeText)(qint64 bytes));

// The closing lists of the files that failed, by the step that failed
// (loading, an action, saving), each a block under a rule, then a closing
// rule; nothing when all are empty.
QStringList batchFailureBlocks(const QStringList& loadErrors, const QStringList& actionErrors,
                               const QStringList& saveErrors);
