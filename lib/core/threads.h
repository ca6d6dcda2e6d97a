#pragma once
// How many threads the library's parallel loops use. The count is one for the
// whole process, unlike the OpenMP setting, which each thread keeps for itself:
// a worker thread of a concurrent batch sees the count its owner set. Every
// parallel loop of the library passes num_threads(libraryMaxThreads()).

// The set count, or the calling thread's OpenMP default when none is set.
int libraryMaxThreads();
// 0 or less restores the OpenMP default.
void librarySetThreads(int count);
int libraryThreadNumber();
