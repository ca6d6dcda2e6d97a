/*
 * Counts what becomes of a batch's inputs and pages, and turns the counts into the report text.
 * The BatchCounter methods here share one mutex, so workers can count while another thread reads.
 * A run notes each input's position, counts its results, then ends or stops that input; finishRun
 * closes the books. The free functions below hold no state and only format what they are given.
 */
#include "app/engine/batchtally.h"

#include <QCoreApplication>

#include "app/engine/convertcodes.h"

namespace {
QString tr(const char* text) { return QCoreApplication::translate("DlgConvert", text); }

// The title comes in untranslated, only marked for translation by the caller, and is looked up
// here.
QString listBlock(const char* title, const QStringList& paths) {
    QString text = QLatin1Char('\n') + QString(92, QLatin1Char('-')) + QLatin1Char('\n') + tr(title) +
                   QLatin1Char('\n');
    for (const QString& p : paths) text += shownPath(p) + QLatin1Char('\n');
    return text;
}
}  // namespace

BatchCounter::BatchCounter(int inputs) { counts.inputs = inputs; }

void BatchCounter::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    const int inputs = counts.inputs;
    counts = BatchTally();
    counts.inputs = inputs;
    running = false;
    // With -1, tallyNow takes all inputs as not begun: inputs - (-1) - 1 = inputs.
    lastBegun = -1;
    inHand.clear();
}

void BatchCounter::countLoaded() {
    std::lock_guard<std::mutex> lock(mutex);
    ++counts.pagesLoaded;
}

void BatchCounter::countResult(int index, ResultKind kind, int replaced, int files) {
    std::lock_guard<std::mutex> lock(mutex);
    switch (kind) {
        case ResultSaved:
            // Keeps created from going negative: 3 files with 5 reported replaced count as 3
            // overwritten and 0 new. A saved result with 0 files still counts as one.
            replaced = qBound(0, replaced, qMax(1, files));
            counts.overwritten += replaced;
            counts.created += qMax(1, files) - replaced;
            break;
        case ResultSkipped: ++counts.skipped; break;
        case ResultKept: ++counts.kept; break;
        case ResultFailed: ++counts.failed; break;
        case ResultStopped: ++counts.notReached; break;
    }
    // Looked up with find, since operator[] would add an entry for an input that is not in hand.
    // Stopped results advance done too, so tallyNow does not count them twice.
    const auto it = inHand.find(index);
    if (it != inHand.end()) ++it->done;
}

void BatchCounter::notePosition(int index, int expected, int done) {
    std::lock_guard<std::mutex> lock(mutex);
    running = true;
    // Inputs may be noted out of order, so the highest index is kept.
    lastBegun = qMax(lastBegun, index);
    RunPosition& p = inHand[index];
    p.expected = expected;
    p.done = done;
}

// Books the results the input still owed, 5 with 2 done adding 3, and drops its entry so that
// tallyNow does not add them again.
void BatchCounter::stopInput(int index, int results, int resultsDone) {
    std::lock_guard<std::mutex> lock(mutex);
    counts.notReached += qMax(0, results - resultsDone);
    inHand.remove(index);
}

void BatchCounter::endInput(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    inHand.remove(index);
}

void BatchCounter::finishRun(int inputsLeft, bool stopped) {
    std::lock_guard<std::mutex> lock(mutex);
    counts.notReached += inputsLeft;
    counts.stopped = stopped;
    // From here tallyNow returns the plain counts, as the remainder is already in notReached.
    running = false;
    inHand.clear();
}

void BatchCounter::setStopped(bool stopped) {
    std::lock_guard<std::mutex> lock(mutex);
    counts.stopped = stopped;
}

BatchTally BatchCounter::tally() const {
    std::lock_guard<std::mutex> lock(mutex);
    return counts;
}

// Estimates the tally as if the run stopped at this moment, on a copy. With 10 inputs, the last
// begun at index 3 and 1 of its 4 results done, it adds 6 + 3 = 9 to notReached.
BatchTally BatchCounter::tallyNow() const {
    std::lock_guard<std::mutex> lock(mutex);
    BatchTally now = counts;
    if (running) {
        now.notReached += qMax(0, counts.inputs - lastBegun - 1);
        for (const RunPosition& p : inHand) now.notReached += qMax(0, p.expected - p.done);
        now.stopped = true;
    }
    return now;
}

QString batchSummaryText(const BatchTally& t) {
    QString s = QLatin1Char('\n') + tr("Input files:") + QStringLiteral(" %1\n").arg(t.inputs) +
                tr("Extracted pages:") + QStringLiteral(" %1\n").arg(t.pagesLoaded);
    const struct {
        const char* label;
        int count;
    } outcomes[] = {
        {QT_TRANSLATE_NOOP("DlgConvert", "New files:"), t.created},
        {QT_TRANSLATE_NOOP("DlgConvert", "Overwritten:"), t.overwritten},
        {QT_TRANSLATE_NOOP("DlgConvert", "Skipped:"), t.skipped},
        {QT_TRANSLATE_NOOP("DlgConvert", "Originals kept, the result being larger:"), t.kept},
        {QT_TRANSLATE_NOOP("DlgConvert", "Failed:"), t.failed},
        {QT_TRANSLATE_NOOP("DlgConvert", "To be tried again once complete:"), t.heldBack},
    };
    for (const auto& o : outcomes)
        if (o.count > 0) s += tr(o.label) + QStringLiteral(" %1\n").arg(o.count);
    // A stopped batch says so even when it had reached every result.
    if (t.stopped || t.notReached > 0)
        s += tr("Not reached (stopped):") + QStringLiteral(" %1\n").arg(t.notReached);
    if (t.inputs == 0) s += tr("No input files were found.") + QLatin1Char('\n');
    return s;
}

QString unreachedBatchSummary(int inputs) {
    BatchTally t;
    t.inputs = t.notReached = inputs;
    t.stopped = true;
    return batchSummaryText(t);
}

QString sizeChangeLine(qint64 inputBytes, qint64 outputBytes, QString (*sizeText)(qint64 bytes)) {
    // An empty input has no meaningful ratio.
    const int change =
        inputBytes != 0 ? int(double(outputBytes - inputBytes) / double(inputBytes) * 100.0) : 0;
    const QString sign = change > 0 ? QStringLiteral("+") : QString();
    return QStringLiteral("\t\t%1 -> %2 (%3%4%)")
        .arg(sizeText(inputBytes), sizeText(outputBytes), sign)
        .arg(change);
}

QStringList batchListBlocks(const QStringList& loadErrors, const QStringList& actionErrors,
                            const QStringList& saveErrors, const QStringList& skipped) {
    QStringList blocks;
    if (!loadErrors.isEmpty()) blocks << listBlock(QT_TRANSLATE_NOOP("DlgConvert", "Loading error(s):"), loadErrors);
    if (!actionErrors.isEmpty())
        blocks << listBlock(QT_TRANSLATE_NOOP("DlgConvert", "Action error(s):"), actionErrors);
    if (!saveErrors.isEmpty()) blocks << listBlock(QT_TRANSLATE_NOOP("DlgConvert", "Saving error(s):"), saveErrors);
    if (!skipped.isEmpty()) blocks << listBlock(QT_TRANSLATE_NOOP("DlgConvert", "Skipped file(s):"), skipped);
    // The closing rule follows only when some list was written, so a batch without entries returns
    // an empty list.
    if (!blocks.isEmpty()) blocks << QString(92, QLatin1Char('-')) + QLatin1Char('\n');
    return blocks;
}
