#pragma once
// What the batch tells its listeners about one page, with its loaded and
// saved signals: the window's status log and the headless report read it.
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "lib/core/result.h"

struct PageReport {
    // The page was read, whole or not: its number and picture are set.
    bool read = false;
    int page = 0;          // counted from 1 in an input of several pages; 0 in a one-page input
    int width = 0;         // the picture, not the size it was decoded at
    int height = 0;
    int bitsPerPixel = 0;

    // The pages of this page's input that the batch converts, where known
    // (always on the report of a page read); 0 where not known.
    int pagesConverted = 0;
    // A saved report of a page settled before it was read (skipped by its
    // name alone, or refused by the plan): it has no loaded report.
    bool unread = false;

    // The page was saved: the sizes of input and result are set.
    bool sized = false;
    qint64 inputBytes = 0;
    qint64 outputBytes = 0;
    bool copied = false;   // keep-smaller made the input's own bytes the result
    // Keep-smaller dropped a result for being larger than the input: its
    // size (the input's is inputBytes), and whether the original is kept
    // although originals are deleted, as a copy stands for it.
    qint64 droppedBytes = 0;
    bool originalKept = false;
    QStringList files;     // a result a writer made of several files: all of them (outputBytes is their sum)

    QString existingTarget; // a page skipped because its result's name is taken: that file
    QString existingFrom;   // and the input of this batch it was written from, when it was
    int systemError = 0;   // the system's error number of a failed open, create or write; 0 for none
    QString libraryText;   // what the image library said meanwhile: its distinct lines, "; " between them

    // A page not read whole: the cause its reader named and the reader's own
    // words, which libraryText then leaves out.
    ImageFailure failure = kFailNone;
    QString readerText;
};

Q_DECLARE_METATYPE(PageReport)

// Where the reports of a batch's pages go: the worker's signals.
class PageEvents {
public:
    virtual void pageLoaded(int index, const QString& path, const PageReport& report, int code) = 0;
    virtual void pageSaved(int index, const QString& path, const PageReport& report, int code) = 0;
    virtual void pageInfo(int index, const QString& path, const QString& text) = 0;

protected:
    ~PageEvents() = default;
};

// The files a saved report stands for: all of a result of several files,
// else the reported path alone.
inline QStringList reportedFiles(const QString& path, const PageReport& report) {
    return report.files.isEmpty() ? QStringList{path} : report.files;
}

// The report with what the image library said on this thread since the last
// report: a failure's line names the reader's or writer's own reason.
PageReport withLibraryText(PageReport report = PageReport());

// withLibraryText for a page whose load failed, or kept only the rows read:
// the reader's cause and words travel apart from the library's other lines.
PageReport withReadFailure(PageReport report, ImageFailure cause, const QString& readerText);

// Registers "PageReport" once, for queued signals; call before building a worker.
int metaTypeIdPageReport();
