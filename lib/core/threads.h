#pragma once
// How many threads the library's parallel loops use, and the threads that run
// them. The count is one for the whole process: a worker thread of a
// concurrent batch sees the count its owner set. The library's own worker
// threads sleep while there is nothing to run, so a batch that runs parallel
// loops between serial decodes and encodes spends no processor time waiting.

// The set count, or the process's default when none is set: the first number
// of OMP_NUM_THREADS when given, else the processors this process may use.
int libraryMaxThreads();
// 0 or less restores the default.
void librarySetThreads(int count);
// A count for the calling thread alone, over the one above: a batch running
// several pictures at once gives each its share of the cores. 0 or less
// clears it.
void librarySetThreadsForThisThread(int count);
// The part of the parallel call (below) the calling thread runs; 0 outside one.
int libraryThreadNumber();

// Runs fn(user, part) for every part from 0 to parts - 1 on the library's
// worker threads and the calling thread, and returns when all are done. Each
// part runs once, on one thread. A call made from inside a part, or with one
// part, runs its parts in order on the calling thread.
typedef void (*LibraryPartFunction)(void* user, int part);
void libraryRunParts(int parts, LibraryPartFunction fn, void* user);

template <class F>
void libraryParallel(int parts, F&& f) {
    libraryRunParts(
        parts, [](void* user, int part) { (*static_cast<F*>(user))(part); }, &f);
}

// Rows begin..end-1 in `parts` blocks of neighbouring rows, block k on part k;
// body(row, part). Fewer parts run when there are fewer rows.
template <typename Int, class Body>
void libraryParallelBlocks(int parts, Int begin, Int end, Body&& body) {
    const long long n = (long long)end - (long long)begin;
    if (n <= 0) return;
    if (parts > n) parts = int(n);
    if (parts < 1) parts = 1;
    libraryParallel(parts, [&](int part) {
        const Int a = Int(begin + n * part / parts), b = Int(begin + n * (part + 1) / parts);
        for (Int i = a; i < b; ++i) body(i, part);
    });
}
