/*
 * Turns SIGINT and SIGTERM into bytes in a pipe, so that an event loop can take them up outside
 * the handler. listenForStopSignals comes first; start-up then renews the text with
 * setEarlyStopSummary as it learns its inputs. Until markStopSignalsHeard is called the handler
 * answers by itself: a notice for the first signal, the summary and the end of the process for the
 * second.
 */
#include "app/core/startup/stopsignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

const char kStoppingBeforeTheFirstFile[] = "Stopping before the first file; a second signal ends at once.";

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_heard = 0;
volatile std::sig_atomic_t g_unheard = 0;
volatile std::sig_atomic_t g_first = 0;
// Written only while its length is 0, so the handler never reads a half-made text.
char g_summary[4096];
volatile std::sig_atomic_t g_summaryLength = 0;

void onStopSignal(int signal) {
    const int savedErrno = errno;
    if (!g_heard) {
        if (g_first == 0) g_first = signal;
        // Reads 0 for the first signal and 1 for the second, which leaves with 130 for SIGINT (128
        // + 2); _exit, unlike exit, may be called in a handler.
        if (g_unheard++ > 0) {
            if (g_summaryLength > 0) (void)!::write(2, g_summary, size_t(g_summaryLength));
            ::_exit(128 + signal);
        }
        (void)!::write(2, kStoppingBeforeTheFirstFile, sizeof kStoppingBeforeTheFirstFile - 1);
        (void)!::write(2, "\n", 1);
    }
    const char byte = char(signal);
    if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void listenForStopSignals() {
    if (g_pipe[0] >= 0) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopSignalPipe() { return g_pipe[0]; }

// Empties the pipe and keeps the last byte: 2 then 15 returns 15.
int takeStopSignals() {
    int signal = 0;
    char bytes[64];
    ssize_t got;
    while (g_pipe[0] >= 0 && (got = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) signal = bytes[got - 1];
    return signal;
}

int earlyStopSignal() { return g_first; }

void setEarlyStopSummary(const QByteArray& text) {
    g_summaryLength = 0;
    const int length = qMin(text.size(), int(sizeof g_summary));
    std::memcpy(g_summary, text.constData(), size_t(length));
    g_summaryLength = length;
}

void markStopSignalsHeard() { g_heard = 1; }
