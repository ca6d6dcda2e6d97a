#pragma once
// The codes and choices every part of the batch engine shares.
#include <QString>

#include "lib/core/result.h"

// Per-page result of a batch. The outcomes of the library's load and save
// keep the numbers its codes have (convertResultOf maps them); the engine's
// own are negative.
enum ConvertResultCode : int {
    ConvertOk = 0,
    ConvertNoMemory = 1,
    ConvertNotAnImage = 2,
    ConvertOpenError = 3,
    ConvertReadError = 4,          // the file ends early or cannot be read
    ConvertCreateError = 5,
    ConvertWriteError = 6,
    ConvertPixelTypeRefused = 7,   // the writer does not take the picture's kind
    ConvertNoWriter = 8,
    ConvertCorrupt = 10,
    ConvertCodecError = 11,
    ConvertCancelled = 15,
    ConvertBadParameter = 16,
    ConvertUnsupportedType = 17,
    ConvertNameLeavesFolder = ConvertCreateError,  // the name would leave its output folder: a create error
    ConvertReadOnlyTarget = -512,  // the target is the input itself and is read-only
    ConvertSkippedExisting = -513, // skipped because the target exists
    ConvertActionFailed = -514,    // an action of the chain refused the page; nothing saved
    ConvertOriginalKept = -515,    // the original could not be put aside, so its result did not replace it
    ConvertOutputLink = -516,      // a link stands where an output folder was to be made; nothing saved
    ConvertOutputIsInput = -517,   // the target is another input of the batch; nothing saved
    ConvertDocumentIncomplete = -518,  // a page of a multi-page output failed; the file was dropped
    ConvertFailed = -519,          // a library outcome the batch has no name of its own for
    ConvertTargetChanged = -520,   // the file at the target changed while the result was made; it was kept
    ConvertKeptLarger = -521,      // keep-smaller: the result was larger, the original stays as the result; nothing written
};

// The library's result of a load or save as a batch result.
ConvertResultCode convertResultOf(ImageResult result);

// What happens to an existing target. Settings, presets and scripts store
// the number.
enum OverwritePolicy : int {
    OverwriteReplace = 0,
    OverwriteAsk = 1,
    OverwriteSkip = 2,
    OverwriteRename = 3,
};
// A stored number as a policy: every unknown value skips.
OverwritePolicy overwritePolicyOf(int stored);

enum OverwriteAnswer : int {
    AnswerYes = 0,        // also every unknown value
    AnswerNo = 2,
    AnswerRename = 3,
    AnswerCancel = 4,
    AnswerYesToAll = 5,
};

// The letter case of output names and extensions. Settings, presets and
// scripts store the number.
enum NameCase : int {
    CaseUnchanged = 0,
    CaseLower = 1,
    CaseUpper = 2,
    CaseNameLower = 3,
    CaseNameUpper = 4,
    CaseExtensionLower = 5,
    CaseExtensionUpper = 6,
    CaseWords = 7,
};
// A stored number as a name case: every unknown value leaves the case alone.
NameCase nameCaseOf(int stored);

// Translated status-log text of a result code.
QString convertErrorText(int code);

// The words for why a page could not be read, chosen by the cause its reader
// named (ImageFailure). For every cause the reader's own words, where it left
// any, say the most: they name the format and the detail the cause stands for
// (where the data end, the sizes and the limit, the variant).
QString readFailureWords(ImageFailure cause, const QString& readerText);
// The reason of a page not read whole: what else the library said, then the
// words for the cause ("; " between them); empty when there is nothing.
QString readFailureReason(ImageFailure cause, const QString& readerText, const QString& libraryText);

// The reason of a failed page as the window and the headless report both show
// it: the code's text, the system's reason when errno was set (0 for none),
// then the library's own words when it said any.
QString pageFailureText(const QString& codeText, int systemError, const QString& libraryText);

// What is said of a file that could not be read (after its name and " : "),
// in the batch's lines and in the preview: the code's text, the system's
// reason, then the reader's words for the cause and what else the library said.
QString unreadFileText(const QString& codeText, int systemError, ImageFailure cause, const QString& readerText,
                       const QString& libraryText);
// The system's reason worth telling of a failed load: where the file could
// not be opened, but not for a link refused ("too many levels of links" would mislead).
int unreadSystemError(ImageResult loaded, int systemError);

// Text for a log line with its control characters (line breaks above all)
// written as escapes, so that a file's name or bytes cannot start a line of
// their own: "\n", "\r", "\t", "\xHH", "\u2028". A byte of a file name that
// is not UTF-8 (kept as U+DC80..U+DCFF) shows as "\xHH" too, and any other
// unpaired surrogate as "\uHHHH": no display can show them.
QString escapeControls(const QString& text);
// A path as the logs show it: native separators, control characters escaped.
QString shownPath(const QString& path);

// The words of a page skipped because the file its result would be is
// there: that file named where it is known, else the code's text; a file
// this batch wrote from another input says so, naming that input.
QString skippedExistingText(const QString& existing, const QString& writtenFrom = QString());
