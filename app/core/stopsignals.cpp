/*
 * Passes SIGINT and SIGTERM through a pipe to the code that calls takeStopSignals. Until
 * markStopSignalsHeard is called, a second signal ends the process at once, without a word, with
 * 128 plus its number.
 */
#include "app/core/stopsignals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_heard = 0;
volatile std::sig_atomic_t g_unheard = 0;

void onStopSignal(int signal) {
    if (!g_heard && g_unheard++ > 0) ::_exit(128 + signal);
    const int savedErrno = errno;
    const char byte = char(signal);
    // The write end does not block: with the pipe full the byte is dropped and the handler still
    // returns, errno put back for the code it interrupted.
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

int takeStopSignals() {
    int signal = 0;
    char bytes[64];
    ssize_t got;
    while (g_pipe[0] >= 0 && (got = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) signal = bytes[got - 1];
    return signal;
}

void markStopSignalsHeard() { g_heard = 1; }
