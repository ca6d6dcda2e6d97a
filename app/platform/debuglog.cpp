#include "app/platform/debuglog.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// Read from worker threads while the main thread may set it.
std::atomic<int> g_level{0};
}  // namespace

void setDebugLevel(int level) { g_level.store(level, std::memory_order_relaxed); }

bool debugEnabled() { return g_level.load(std::memory_order_relaxed) != 0; }

void debugLine(const QString& text) {
    if (!debugEnabled()) return;
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void debugLine(std::initializer_list<QVariant> parts) {
    if (!debugEnabled()) return;
    QStringList texts;
    for (const QVariant& part : parts) texts << part.toString();
    debugLine(texts.join(QLatin1Char(' ')));
}

void debugPrintf(const char* format, ...) {
    if (!debugEnabled()) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}
