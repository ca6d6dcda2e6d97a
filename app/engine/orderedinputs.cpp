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
    const uint64_t kb = value.trimmed().split(' ').value(0).toULongLong(&ok);
    return ok ? kb * 1024 : 0;
}

}  // namespace

NameClaim nameClaimOf(const QString& path) {
    const PathParts parts = pathParts(QFileInfo(path).absoluteFilePath());
    return {QDir::cleanPath(parts.folder).toCaseFolded(), parts.baseName.left(kClaimPrefixLength).toCaseFolded()};
}

bool claimsMeet(const NameClaim& a, const NameClaim& b) {
    return a.folder == b.folder && (a.prefix.startsWith(b.prefix) || b.prefix.startsWith(a.prefix));
}

uint64_t batchMemoryBudget() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    uint64_t available = 0;
    if (meminfo.open(QIODevice::ReadOnly)) available = memInfoBytes(meminfo.readAll(), "MemAvailable:");
    if (available == 0) {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        available = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : uint64_t(1) << 30;
    }
    return available / 2;
}

uint64_t pictureMemoryEstimate(int64_t width, int64_t height, int bytesPerPixel) {
    const uint64_t picture = uint64_t(qMax<int64_t>(width, 0)) * uint64_t(qMax<int64_t>(height, 0)) *
                             uint64_t(qMax(bytesPerPixel, 1));
    return 2 * picture + (uint64_t(16) << 20);
}

OrderedInputs::OrderedInputs(int n, uint64_t memoryBudget)
    : inputs(new Input[size_t(qMax(n, 0))]), count(qMax(n, 0)), budget(memoryBudget) {}

int OrderedInputs::admitNext(const std::function<uint64_t(int index)>& estimate) {
    int index;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped || nextTicket >= count) return -1;
        index = nextTicket++;
    }
    const uint64_t need = estimate ? estimate(index) : 0;
    std::unique_lock<std::mutex> lock(mutex);
    // In list order: an input waiting for memory holds back the ones after it,
    // which could otherwise take what it waits for.
    changed.wait(lock, [&] {
        return stopped || (admitted == index && (runningInputs == 0 || memoryInUse + need <= budget));
    });
    if (stopped) return -1;
    ++admitted;
    ++runningInputs;
    memoryInUse += need;
    inputs[size_t(index)].memory = need;
    inputs[size_t(index)].admitted = true;
    changed.notify_all();
    return index;
}

int OrderedInputs::running() const {
    std::lock_guard<std::mutex> lock(mutex);
    return runningInputs;
}

bool OrderedInputs::enter(int index) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stopped || turn >= index; });
    if (stopped) return false;
    inputs[size_t(index)].entered = true;
    entered = qMax(entered, index + 1);
    if (index == head) releaseHead();
    return true;
}

void OrderedInputs::passTurn(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    Input& in = inputs[size_t(index)];
    if (in.passed || turn != index) return;
    in.passed = true;
    turn = index + 1;
    changed.notify_all();
}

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

void OrderedInputs::claimAndWait(int index, const QList<NameClaim>& claims) {
    std::unique_lock<std::mutex> lock(mutex);
    inputs[size_t(index)].claims += claims;
    changed.wait(lock, [&] { return !claimedBefore(index, claims); });
}

void OrderedInputs::waitForEarlier(int index) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return head >= index; });
}

void OrderedInputs::report(int index, std::function<void()> emitReport) {
    std::lock_guard<std::mutex> lock(mutex);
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
        if (!in.finished) return;
    }
}

void OrderedInputs::finish(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    Input& in = inputs[size_t(index)];
    in.finished = true;
    in.claims.clear();
    if (!in.entered) in.kept.clear();
    if (!in.passed && turn == index) {
        in.passed = true;
        turn = index + 1;
    }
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
    released = true;
    for (int i = head; i < count; ++i) {
        Input& in = inputs[size_t(i)];
        if (!in.entered) continue;
        std::vector<std::function<void()>> kept;
        kept.swap(in.kept);
        for (const auto& emitReport : kept) emitReport();
    }
}

bool OrderedInputs::stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    // Only the input holding the turn can be in its page in hand as a run
    // of one input after another would be; the ones before it are past it.
    for (int i = 0; i < count; ++i) {
        Input& in = inputs[size_t(i)];
        if (in.entered && !in.passed && !in.finished) in.stop = true;
    }
    changed.notify_all();
    return entered > 0;
}

int OrderedInputs::enteredCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
}
