#pragma once
// The files a save is still writing under private names, so that a process
// told to end at once can remove them, and the moment a finished file takes
// its final name, so that it never happens while the process ends.
#include <QString>

#include <functional>

// Makes a private file (or folder) through make, which returns its path
// (empty when it could not be made), and notes it as being written. Both
// happen under the guard, so a process told to end meanwhile either removes
// it or never sees it made. False, with nothing made, once outputs are
// abandoned; then nothing may be written.
bool makePartialOutput(const std::function<QString()>& make, QString* path);
// The private file (or folder) is gone: put in place, or removed.
void forgetPartialOutput(const QString& path);

// Runs rename (which puts a finished private file in place) unless outputs
// were abandoned; false when it was not run or failed. On a thread inside a
// ResultCommitScope, the process cannot be ended between the rename and the
// scope's end, where the result is counted.
bool commitPartialOutput(const QString& privatePath, const std::function<bool()>& rename);

// Held by a batch around one result: from the moment its file is put in
// place until it is counted, an abandoning thread waits.
class ResultCommitScope {
public:
    ResultCommitScope();
    ~ResultCommitScope();
    ResultCommitScope(const ResultCommitScope&) = delete;
    ResultCommitScope& operator=(const ResultCommitScope&) = delete;

private:
    bool locked = false;
    friend bool commitPartialOutput(const QString&, const std::function<bool()>&);
};

// Stops every later save and removes the private files of the saves in hand;
// waits only for a result being put in place to be counted. What was counted
// stays as it is from here on: the guard stays closed for good.
void abandonPartialOutputs();
