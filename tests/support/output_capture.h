#pragma once
// What this process writes to one of its standard streams while the capture
// lives: the stream goes into a private temporary file and comes back after.
#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>

#include <unistd.h>

class OutputCapture {
public:
    // fd 1 for standard output, 2 for standard error.
    explicit OutputCapture(int fd) : fd(fd) {
        std::fflush(fd == 1 ? stdout : stderr);
        if (!file.open()) return;
        saved = ::dup(fd);
        if (saved >= 0) ::dup2(file.handle(), fd);
    }
    ~OutputCapture() { restore(); }
    // Everything written so far; the capture ends.
    QByteArray take() {
        restore();
        file.seek(0);
        return file.readAll();
    }

private:
    void restore() {
        if (saved < 0) return;
        std::fflush(fd == 1 ? stdout : stderr);
        ::dup2(saved, fd);
        ::close(saved);
        saved = -1;
    }
    int fd;
    int saved = -1;
    QTemporaryFile file;
};
