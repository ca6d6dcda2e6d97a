#pragma once
// The codes and choices every part of the batch engine shares.
#include <QString>

// Per-file result of a batch: 0, an ImageResult code of the library, or one
// of the engine's own negative codes.
enum ConvertResultCode : int {
    ConvertOk = 0,
    ConvertReadOnlyTarget = -512,  // the target is the input itself and is read-only
    ConvertSkippedExisting = -513, // skipped because the target exists
    ConvertActionFailed = -514,    // an action of the chain refused the page; nothing saved
    ConvertOriginalKept = -515,    // the original could not be put aside, so its result did not replace it
    ConvertOutputLink = -516,      // a link stands where an output folder was to be made; nothing saved
};

enum OverwritePolicy : int {
    OverwriteReplace = 0,
    OverwriteAsk = 1,
    OverwriteSkip = 2,   // also every unknown value
    OverwriteRename = 3,
};

enum OverwriteAnswer : int {
    AnswerYes = 0,        // also every unknown value
    AnswerNo = 2,
    AnswerRename = 3,
    AnswerCancel = 4,
    AnswerYesToAll = 5,
};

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

// Translated status-log text of a result code.
QString convertErrorText(int code);

// The reason of a failed page as the window and the headless report both show
// it: the code's text, the system's reason when errno was set (0 for none),
// then the library's own words when it said any.
QString pageFailureText(const QString& codeText, int systemError, const QString& libraryText);
