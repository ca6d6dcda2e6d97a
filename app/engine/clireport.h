#pragma once
// The report of a batch as lines, the window's Status log and the headless
// batch's console alike: one line per reported page, the lists of failures
// and of skipped files, and the closing summary.
#include <QString>
#include <QStringList>

#include "app/engine/batchtally.h"
#include "app/engine/pagereport.h"

class BatchReport {
public:
    // resultText turns a non-zero result code into its status text, sizeText
    // a byte count into its shown size.
    BatchReport(QString (*resultText)(int code), QString (*sizeText)(qint64 bytes))
        : errorText(resultText), bytesText(sizeText) {}

    // The messages of one report, in order; an empty string is an empty line.
    QStringList loadLines(const QString& path) const;
    // A failure line carries the report's library text (what the image
    // library said while reading this page) as its reason.
    QStringList loadedLines(const QString& path, const PageReport& report, int error);
    // A save failure's line carries the report's library text (what the
    // library said while the page was processed and written) as its reason.
    QStringList savedLines(int index, const QString& path, const PageReport& report, int error);
    QStringList infoLines(const QString& path, const QString& text) const;
    // The closing messages: the lists of failures and of skipped files, then
    // the batch's counts.
    QStringList summaryLines(const BatchTally& tally) const;

    // Whether a saved report's code is a page left alone by the overwrite
    // policy or for a read-only original: no failure.
    static bool isSkip(int code);
    // Whether it is a failure: neither done, skipped, nor an original kept by keep-smaller.
    static bool isFailure(int code);

    bool anyFailed() const { return !loadErrors.isEmpty() || !actionErrors.isEmpty() || !saveErrors.isEmpty(); }

    QStringList loadErrors;  // paths as reported, '/' separators
    QStringList actionErrors;
    QStringList saveErrors;
    QStringList skipped;     // targets that existed, left alone by policy
    int pagesRead = 0;       // pages reported as read, whole or not
    qint64 inputBytes = 0;   // of the saved results (not the copied ones), summed
    qint64 outputBytes = 0;

private:
    QString (*errorText)(int code);
    QString (*bytesText)(qint64 bytes);
};

// The line of a loaded report, the window's and the console's: the path, the
// page, the picture's size (only for a page that was read) and the outcome,
// with what the library noted of a page it read whole.
QString pageLoadedLine(const QString& path, const PageReport& report, int error, QString (*errorText)(int code));

// A note on one input (what a writer made of it, an original kept), the
// window's and the console's: the path and the note on one line, as the
// report's other lines.
QString pageNoteLine(const QString& path, const QString& text);

// Writes each line as one informational message (standard error on a console).
void printCliLines(const QStringList& lines);
