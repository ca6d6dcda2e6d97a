/*
 * Coordinates threads that convert a batch's inputs, and the pages of one input, side by side
 * while names are settled and reports go out in list order. A thread gets work from nextWork,
 * waits in enter for its input's turn, claims output names in claimAndWait, hands the turn on, and
 * gives back memory and claims in finish. Pages follow the same steps inside their input. Two
 * positions drive this: turn, the next one allowed to name, and head, the earliest one whose
 * reports are still going out. One mutex guards the state, and each change wakes the waiters on
 * one condition variable to test their conditions again.
 */
#include "app/engine/orderedinputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "app/engine/outputname.h"

namespace {

// Past this the prefix says little more, and a name cut to fit the file
// system still begins with it.
constexpr int kClaimPrefixLength = 32;

// A value of /proc/meminfo in bytes, 0 when it is not there.
uint64_t memInfoBytes(const QByteArray& text, const char* key) {
    const int at = text.indexOf(key);
    if (at < 0) return 0;
    const int end = text.indexOf('\n', at);
    const QByteArray value = text.mid(at + int(qstrlen(key)), end < 0 ? -1 : end - at - int(qstrlen(key)));
    bool ok = false;
    // The first word after the key is the number, in kB: "MemAvailable:  2048 kB" gives 2048 *
    // 1024 = 2097152. Text that is no number gives 0, the same as a missing key.
    const uint64_t kb = value.trimmed().split(' ').value(0).toULongLong(&ok);
    return ok ? kb * 1024 : 0;
}

}  // namespace

// Long names that differ only after the prefix give equal claims. That can cost a needless wait,
// but does not let a real clash through.
NameClaim nameClaimOf(const QString& path) {
    const PathParts parts = pathParts(QFileInfo(path).absoluteFilePath());
    return {QDir::cleanPath(parts.folder).toCaseFolded(), parts.baseName.left(kClaimPrefixLength).toCaseFolded()};
}

// Pages of one input often share a long beginning, so the whole base name is kept here; cut
// prefixes would make such pages wait for each other.
NameClaim pageClaimOf(const QString& path) {
    const PathParts parts = pathParts(QFileInfo(path).absoluteFilePath());
    return {QDir::cleanPath(parts.folder).toCaseFolded(), parts.baseName.toCaseFolded()};
}

// Either name may begin the other, since a name can gain a suffix: "photo" meets "photo_2", but
// "photo1" does not meet "photo2". An empty prefix meets every claim in its folder.
bool claimsMeet(const NameClaim& a, const NameClaim& b) {
    return a.folder == b.folder && (a.prefix.startsWith(b.prefix) || b.prefix.startsWith(a.prefix));
}

uint64_t batchMemoryBudget() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    uint64_t available = 0;
    if (meminfo.open(QIODevice::ReadOnly)) available = memInfoBytes(meminfo.readAll(), "MemAvailable:");
    if (available == 0) {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        // Without a usable reading, all physical memory counts as available, or 1 GiB if that is
        // unknown too.
        available = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : uint64_t(1) << 30;
    }
    return available / 2;
}

uint64_t pictureMemoryEstimate(int64_t width, int64_t height, int bytesPerPixel) {
    const uint64_t picture = uint64_t(qMax<int64_t>(width, 0)) * uint64_t(qMax<int64_t>(height, 0)) *
                             uint64_t(qMax(bytesPerPixel, 1));
    // Room for two copies of the picture plus 16 MiB: 4000 x 3000 at 4 bytes is 48,000,000, so the
    // estimate is 112,777,216. A picture of unknown size, passed as 0 x 0, still counts 16 MiB.
    return 2 * picture + (uint64_t(16) << 20);
}

OrderedInputs::OrderedInputs(int n, uint64_t memoryBudget)
    : OrderedInputs(n, [memoryBudget] { return memoryBudget; }) {}

// The array is never resized, so references to an input and pointers to its stop flag hold for the
// life of this object. The budget source is only stored here.
OrderedInputs::OrderedInputs(int n, std::function<uint64_t()> memoryBudget)
    : inputs(new Input[size_t(qMax(n, 0))]), count(qMax(n, 0)), budgetSource(std::move(memoryBudget)) {}

// Call with the lock held. The source is asked once, at first need, and its answer kept, so memory
// taken later by the batch itself does not shrink the budget.
uint64_t OrderedInputs::budget() {
    if (budgetSource) {
        budgetValue = budgetSource();
        budgetSource = nullptr;
    }
    return budgetValue;
}

int OrderedInputs::admitNext(const std::function<uint64_t(int index)>& estimate) {
    int index;
    bool alone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped || nextTicket >= count) return -1;
        index = nextTicket++;
        // The last input, with every other one done: it runs at once and
        // nothing is admitted beside it, so its estimate waits until its
        // pages would be shared.
        alone = index == count - 1 && admitted == index && runningInputs == 0;
        if (alone && estimate) lateEstimate = estimate;
    }
    // The estimate may read a file header, so it runs without the lock and other threads go on
    // meanwhile.
    const uint64_t need = estimate && !alone ? estimate(index) : 0;
    std::unique_lock<std::mutex> lock(mutex);
    // In list order: an input waiting for memory holds back the ones after it,
    // which could otherwise take what it waits for.
    changed.wait(
        lock, [&] { return stopped || (admitted == index && (runningInputs == 0 || memoryInUse + need <= budget())); });
    if (stopped) return -1;
    ++admitted;
    ++runningInputs;
    memoryInUse += need;
    inputs[size_t(index)].memory = need;
    inputs[size_t(index)].admitted = true;
    inputs[size_t(index)].estimateLater = alone && estimate;
    // The holder of the next ticket may be waiting for admitted to reach it.
    changed.notify_all();
    return index;
}

OrderedWork OrderedInputs::nextWork(const std::function<uint64_t(int index)>& estimate) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopped) return {};
        // Pages of the inputs in hand come before the inputs after them.
        for (int j = head; j < count; ++j) {
            Input& in = inputs[size_t(j)];
            Pages* pages = in.pages.get();
            if (!pages || !pages->open || in.finished || pages->next >= pages->count) continue;
            // Each page run by another thread is charged as much as its whole input. With a budget
            // of 1000, 700 in use and 400 needed, the page is left for now and the thread tries
            // for a new input instead.
            if (memoryInUse + in.memory > budget()) break;
            OrderedWork work;
            work.index = j;
            work.page = pages->next++;
            work.runPage = pages->run;
            // closePages waits for this count to fall to zero, so each page handed out here must
            // end in finishPage with byOtherThread true.
            ++pages->byOthers;
            ++runningPages;
            memoryInUse += in.memory;
            return work;
        }
        if (nextTicket < count) {
            // admitNext takes the same mutex, which cannot be locked twice by one thread. If it
            // returns no input, the loop looks again for a stop or for newly shared pages.
            lock.unlock();
            OrderedWork work;
            work.index = admitNext(estimate);
            if (work.index >= 0) return work;
            lock.lock();
            continue;
        }
        // An input still in hand may yet share its pages.
        if (head >= count) return {};
        changed.wait(lock);
    }
}

int OrderedInputs::running() const {
    std::lock_guard<std::mutex> lock(mutex);
    return runningInputs + runningPages;
}

void OrderedInputs::sharePages(int index, int n, int firstShared, const QList<NameClaim>& pageClaims,
                               std::function<void(int page)> runPage) {
    std::function<uint64_t(int)> estimate;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (inputs[size_t(index)].estimateLater) estimate = lateEstimate;
    }
    // Asked outside the lock, as at admission.
    const uint64_t need = estimate ? estimate(index) : 0;
    std::lock_guard<std::mutex> lock(mutex);
    Input& in = inputs[size_t(index)];
    // An input admitted alone was charged nothing. Its real need is added before its pages can be
    // taken, because nextWork charges each page by in.memory.
    if (in.estimateLater) {
        in.estimateLater = false;
        in.memory = need;
        if (in.admitted) memoryInUse += need;
    }
    in.pages.reset(new Pages(qMax(n, 1)));
    Pages& pages = *in.pages;
    pages.next = qBound(0, firstShared, pages.count);
    // The page before the first shared one is taken to be in the caller's hands already, so it
    // holds the turn. With firstShared 1, next is 1 while turn and head are 0, and page 1 cannot
    // enter until page 0 passes.
    pages.turn = qMax(0, pages.next - 1);
    pages.head = pages.turn;
    if (pages.turn < pages.count) pages.claims[size_t(pages.turn)] = pageClaims;
    pages.run = std::move(runPage);
    changed.notify_all();
}

// For the thread that already holds the input: no memory is charged and byOthers stays as it is,
// so such a page must be finished with byOtherThread false.
int OrderedInputs::takePage(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    Pages* pages = inputs[size_t(index)].pages.get();
    if (stopped || !pages || !pages->open || pages->next >= pages->count) return -1;
    return pages->next++;
}

// Waits until every earlier page has passed its turn. False means the run was stopped and the page
// must not go on to its name.
bool OrderedInputs::enterPage(int index, int page) {
    std::unique_lock<std::mutex> lock(mutex);
    const Pages* pages = inputs[size_t(index)].pages.get();
    if (!pages) return !stopped;
    changed.wait(lock, [&] { return stopped || pages->turn >= page; });
    return !stopped;
}

// Call with the lock held. Only the holder of the turn can move it, and only once, so passing
// early and then finishing does not skip an input.
void OrderedInputs::passInputTurn(int index) {
    Input& in = inputs[size_t(index)];
    if (in.passed || turn != index) return;
    in.passed = true;
    turn = index + 1;
}

void OrderedInputs::passPage(int index, int page) {
    std::lock_guard<std::mutex> lock(mutex);
    Pages* pages = inputs[size_t(index)].pages.get();
    if (!pages || pages->turn != page) return;
    pages->turn = page + 1;
    // The input's turn goes on only with its last page: of three pages, passing page 2 makes the
    // turn 3, and the next input may then enter.
    if (pages->turn >= pages->count) passInputTurn(index);
    changed.notify_all();
}

void OrderedInputs::finishPage(int index, int page, bool byOtherThread) {
    std::lock_guard<std::mutex> lock(mutex);
    Input& in = inputs[size_t(index)];
    Pages* pages = in.pages.get();
    if (!pages || page < 0 || page >= pages->count) return;
    pages->finished[size_t(page)] = 1;
    pages->claims[size_t(page)].clear();
    if (byOtherThread) {
        --pages->byOthers;
        --runningPages;
        memoryInUse -= in.memory;
    }
    // Reports of pages that finished early go out once the gap before them closes. If pages 2 and
    // 1 finish before page 0, head stays at 0; when page 0 finishes, the reports of 1 and then 2
    // follow.
    while (pages->head < pages->count && pages->finished[size_t(pages->head)]) {
        ++pages->head;
        if (pages->head >= pages->count) break;
        std::vector<std::function<void()>> kept;
        kept.swap(pages->kept[size_t(pages->head)]);
        for (auto& emitReport : kept) reportInOrder(index, std::move(emitReport));
    }
    changed.notify_all();
}

void OrderedInputs::closePages(int index) {
    std::unique_lock<std::mutex> lock(mutex);
    Pages* pages = inputs[size_t(index)].pages.get();
    if (!pages) return;
    pages->open = false;
    // The run callback may refer to data of the thread that shared the pages, so that data must
    // outlive every page still running elsewhere. Closing first keeps new pages from being taken
    // during the wait.
    changed.wait(lock, [&] { return pages->byOthers == 0; });
    // Pages a stop left untaken said nothing; what the ones after them kept follows.
    for (; pages->head < pages->count; ++pages->head) {
        std::vector<std::function<void()>> kept;
        kept.swap(pages->kept[size_t(pages->head)]);
        for (auto& emitReport : kept) reportInOrder(index, std::move(emitReport));
    }
    changed.notify_all();
}

const std::atomic<bool>* OrderedInputs::pageStopFlag(int index, int page) const {
    std::lock_guard<std::mutex> lock(mutex);
    const Input& in = inputs[size_t(index)];
    // Page 0 uses the input's own flag, so a flag fetched before the pages were shared is still
    // the one that stop sets.
    if (page <= 0 || !in.pages || page >= in.pages->count) return &in.stop;
    return &in.pages->stops[size_t(page)];
}

bool OrderedInputs::enter(int index) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stopped || turn >= index; });
    if (stopped) return false;
    inputs[size_t(index)].entered = true;
    entered = qMax(entered, index + 1);
    // Reports made during reading ahead were kept; they go out now if every earlier input is done.
    if (index == head) releaseHead();
    return true;
}

void OrderedInputs::passTurn(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    passInputTurn(index);
    changed.notify_all();
}

// Call with the lock held; claimAndWait uses this as its wait condition.
bool OrderedInputs::claimedBefore(int index, const QList<NameClaim>& claims) const {
    // Every input before the head has finished: a long batch looks at the few in hand.
    for (int j = head; j < index; ++j) {
        const Input& other = inputs[size_t(j)];
        if (other.finished) continue;
        for (const NameClaim& theirs : other.claims)
            for (const NameClaim& mine : claims)
                if (claimsMeet(theirs, mine)) return true;
    }
    return false;
}

bool OrderedInputs::pageClaimedBefore(int index, int page, const QList<NameClaim>& claims) const {
    const Pages* pages = inputs[size_t(index)].pages.get();
    if (!pages) return false;
    for (int q = pages->head; q < page && q < pages->count; ++q) {
        if (pages->finished[size_t(q)]) continue;
        for (const NameClaim& theirs : pages->claims[size_t(q)])
            for (const NameClaim& mine : claims)
                if (claimsMeet(theirs, mine)) return true;
    }
    return false;
}

void OrderedInputs::claimAndWait(int index, const QList<NameClaim>& claims, int page,
                                 const QList<NameClaim>& pageClaims) {
    std::unique_lock<std::mutex> lock(mutex);
    Input& in = inputs[size_t(index)];
    // Claims are entered before waiting, so later inputs see them at once. Waits look only at
    // earlier inputs and pages, so two claimants cannot wait for each other. They end when the
    // earlier ones finish and their claims are dropped.
    in.claims += claims;
    if (in.pages && page >= 0 && page < in.pages->count) in.pages->claims[size_t(page)] += pageClaims;
    changed.wait(lock, [&] { return !claimedBefore(index, claims) && !pageClaimedBefore(index, page, pageClaims); });
}

void OrderedInputs::waitForEarlier(int index) {
    std::unique_lock<std::mutex> lock(mutex);
    // Head passes an input only when it has finished and its kept reports are out, so this waits
    // for more than the turn.
    changed.wait(lock, [&] { return head >= index; });
}

void OrderedInputs::report(int index, std::function<void()> emitReport, int page) {
    std::lock_guard<std::mutex> lock(mutex);
    Pages* pages = inputs[size_t(index)].pages.get();
    // A page after the one whose reports go out now waits for its turn to report.
    if (pages && !released && page > pages->head && page < pages->count)
        pages->kept[size_t(page)].push_back(std::move(emitReport));
    else reportInOrder(index, std::move(emitReport));
}

// Call with the lock held. The report must not call back into this object, since taking the mutex
// again would deadlock. After a stop, reports of an input that never entered are dropped.
void OrderedInputs::reportInOrder(int index, std::function<void()> emitReport) {
    Input& in = inputs[size_t(index)];
    // Emitted under the lock: reports of two inputs never interleave.
    if (in.entered && (index == head || released))
        emitReport();
    else if (!stopped || in.entered)
        in.kept.push_back(std::move(emitReport));
}

void OrderedInputs::releaseHead() {
    for (; head < count; ++head) {
        Input& in = inputs[size_t(head)];
        // One not reached has nothing to say; one still reading ahead may yet.
        if (!in.entered) {
            if (in.finished) continue;
            return;
        }
        std::vector<std::function<void()>> kept;
        kept.swap(in.kept);
        for (const auto& emitReport : kept) emitReport();
        // Head rests on an unfinished input, whose further reports then go out directly.
        if (!in.finished) return;
    }
}

void OrderedInputs::finish(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    Input& in = inputs[size_t(index)];
    // Set before releaseHead runs, which would otherwise stop at this input and hold back the
    // reports of those after it.
    in.finished = true;
    in.claims.clear();
    if (!in.entered) in.kept.clear();
    passInputTurn(index);
    if (in.admitted) {
        in.admitted = false;
        --runningInputs;
        memoryInUse -= in.memory;
    }
    if (index == head) releaseHead();
    changed.notify_all();
}

void OrderedInputs::releaseAll() {
    std::lock_guard<std::mutex> lock(mutex);
    // From here on, reports of entered inputs go out as they come, without regard to list or page
    // order.
    released = true;
    for (int i = head; i < count; ++i) {
        Input& in = inputs[size_t(i)];
        if (!in.entered) continue;
        std::vector<std::function<void()>> kept;
        kept.swap(in.kept);
        for (const auto& emitReport : kept) emitReport();
        if (!in.pages) continue;
        for (auto& page : in.pages->kept) {
            kept.clear();
            kept.swap(page);
            for (const auto& emitReport : kept) emitReport();
        }
    }
}

bool OrderedInputs::stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    // Only the input holding the turn can be in its page in hand as a run
    // of one input after another would be; the ones before it are past it.
    for (int i = 0; i < count; ++i) {
        Input& in = inputs[size_t(i)];
        if (!in.entered || in.passed || in.finished) continue;
        if (!in.pages) {
            in.stop = true;
            continue;
        }
        // Pages that named are past the stop as inputs that named are.
        for (int p = in.pages->turn; p < in.pages->count; ++p) (p == 0 ? in.stop : in.pages->stops[size_t(p)]) = true;
    }
    changed.notify_all();
    // True when at least one input had entered.
    return entered > 0;
}

int OrderedInputs::enteredCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
}
