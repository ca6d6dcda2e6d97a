#include "app/engine/clireport.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

#include "app/engine/convertcodes.h"
#include "lib/core/messages.h"

namespace {
QString tr(const char* text) { return QCoreApplication::translate("DlgConvert", text); }
}  // namespace

QStringList BatchReport::loadLines(const QString& path) const {
    return {shownPath(path) + QStringLiteral(" : ") + tr("loading")};
}

QString pageLoadedLine(const QString& path, const PageReport& report, int error, QString (*errorText)(int code)) {
    QString line = shownPath(path);
    if (report.page > 0) line += QStringLiteral(" (%1)").arg(report.page);
    // A file that was never opened or not read has no size to show.
    if (report.read) line += QStringLiteral(" %1x%2x%3").arg(report.width).arg(report.height).arg(report.bitsPerPixel);
    line += QStringLiteral(" : ");
    if (error == 0) {
        line += tr("loaded");
        // What the reader noted of a file it took whole (data past the
        // picture); the words of readers that passed the file on are no news.
        QStringList notes;
        for (const QString& said : report.libraryText.split(QStringLiteral("; ")))
            if (said.startsWith(QLatin1String(kLibraryNotePrefix))) notes << said.mid(int(std::strlen(kLibraryNotePrefix)));
        if (!notes.isEmpty()) line += tr(", with a note: %1").arg(escapeControls(notes.join(QStringLiteral("; "))));
    } else if (report.read) {
        // Rows read before the damage are kept and saved; the file still fails.
        line += tr("loaded incomplete (%1)").arg(errorText(error));
        const QString reason = readFailureReason(report.failure, report.readerText, report.libraryText);
        if (!reason.isEmpty()) line += QStringLiteral(": ") + escapeControls(reason);
    } else {
        line += unreadFileText(errorText(error), report.systemError, report.failure, report.readerText, report.libraryText);
    }
    return line;
}

QStringList BatchReport::loadedLines(const QString& path, const PageReport& report, int error) {
    if (error == 0 || report.read) ++pagesRead;
    if (error != 0) loadErrors.append(path);
    return {pageLoadedLine(path, report, error, errorText)};
}

QStringList BatchReport::savedLines(int index, const QString& path, const PageReport& report, int error) {
    QStringList lines;
    const QString shown = shownPath(path) + QStringLiteral(" : ");
    // Keep-smaller's sizes: the original's, then the dropped result's.
    const auto larger = [this, &report] {
        return tr("the result was larger (%1 -> %2)").arg(bytesText(report.inputBytes), bytesText(report.droppedBytes));
    };
    if (error == ConvertKeptLarger) {
        lines << shown + tr("kept: %1, the original stays as it is").arg(larger());
    } else if (isSkip(error)) {
        // Skipping by policy or for a read-only original is what the user
        // asked for, not a failure.
        lines << shown + (report.existingTarget.isEmpty()
                              ? errorText(error)
                              : skippedExistingText(report.existingTarget, report.existingFrom));
        skipped.append(path);
    } else if (isFailure(error)) {
        lines << shown + pageFailureText(errorText(error), report.systemError, report.libraryText);
        (error == ConvertActionFailed ? actionErrors : saveErrors).append(path);
    } else if (report.copied) {
        QString line = shown + tr("copied");
        if (report.droppedBytes > 0) line += tr(": %1, the original was copied").arg(larger());
        if (report.originalKept) line += tr("; the original is kept, not deleted");
        lines << line;
    } else if (report.sized) {
        for (const QString& file : reportedFiles(path, report)) lines << shownPath(file) + QStringLiteral(" : ") + tr("saved");
        lines << sizeChangeLine(report.inputBytes, report.outputBytes, bytesText);
        inputBytes += report.inputBytes;
        outputBytes += report.outputBytes;
    }
    if (index != -1) lines << QString();
    return lines;
}

QString pageNoteLine(const QString& path, const QString& text) { return shownPath(path) + QStringLiteral(" : ") + text; }

QStringList BatchReport::infoLines(const QString& path, const QString& text) const {
    return {pageNoteLine(path, text)};
}

bool BatchReport::isSkip(int code) { return code == ConvertSkippedExisting || code == ConvertReadOnlyTarget; }

bool BatchReport::isFailure(int code) { return code != 0 && code != ConvertKeptLarger && !isSkip(code); }

QStringList BatchReport::summaryLines(const BatchTally& tally) const {
    QStringList lines = batchListBlocks(loadErrors, actionErrors, saveErrors, skipped);
    lines << batchSummaryText(tally);
    return lines;
}

void printCliLines(const QStringList& lines) {
    // Written straight to standard error: Qt's own messages take another way
    // in the headless batch, and the report is never mixed with them.
    for (const QString& line : lines) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    }
    std::fflush(stderr);
}
