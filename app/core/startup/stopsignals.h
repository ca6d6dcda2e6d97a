#pragma once
// SIGINT and SIGTERM of the headless batch. From the start of the run they
// are heard: each goes as its number through a pipe that the batch's event
// loop reads, so that a stop prints its summary however early it comes.
// Until the loop listens, a second one ends the process at once with the
// summary set for it (a start-up waiting on a list from a pipe would
// otherwise never end).

#include <QByteArray>

// Installs the handlers and the pipe once; they stay to the end of the
// process, so that a late signal never ends it without its status.
void listenForStopSignals();
// The pipe's read end, -1 when there is none.
int stopSignalPipe();
// The last of the signals waiting in the pipe, 0 when none.
int takeStopSignals();
// The first signal heard before the batch's loop listens, 0 when none; it
// stays in the pipe for the loop.
int earlyStopSignal();
// What a second signal before the loop listens writes to standard error
// before the process ends: the summary of a batch that reached nothing.
void setEarlyStopSummary(const QByteArray& text);
// The batch's loop hears the pipe from now on.
void markStopSignalsHeard();
// What a stop says while no input has been begun.
extern const char kStoppingBeforeTheFirstFile[];
