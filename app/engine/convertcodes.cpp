#include "app/engine/convertcodes.h"

#include <QCoreApplication>
#include <QDir>

#include <cstring>

OverwritePolicy overwritePolicyOf(int stored) {
    switch (stored) {
        case OverwriteReplace:
        case OverwriteAsk:
        case OverwriteRename: return OverwritePolicy(stored);
        default: return OverwriteSkip;
    }
}

NameCase nameCaseOf(int stored) {
    return stored >= CaseUnchanged && stored <= CaseWords ? NameCase(stored) : CaseUnchanged;
}

QString convertErrorText(int code) {
    const char* text = QT_TRANSLATE_NOOP("DlgConvert", "failed");
    switch (code) {
        case kImageNotRecognised: text = QT_TRANSLATE_NOOP("DlgConvert", "not an image"); break;
        case kImageCannotOpen: text = QT_TRANSLATE_NOOP("DlgConvert", "open error"); break;
        // Also a name that would leave its output folder (ConvertNameLeavesFolder).
        case kImageCannotCreate: text = QT_TRANSLATE_NOOP("DlgConvert", "create error"); break;
        case ConvertSkippedExisting: text = QT_TRANSLATE_NOOP("DlgConvert", "skipped, file already exists!"); break;
        case ConvertReadOnlyTarget:
            text = QT_TRANSLATE_NOOP("DlgConvert", "has read-only attribute, and can't be overwritten!");
            break;
        case ConvertActionFailed: text = QT_TRANSLATE_NOOP("DlgConvert", "action failed, nothing saved"); break;
        case ConvertOriginalKept:
            text = QT_TRANSLATE_NOOP("DlgConvert", "the original could not be put aside; it was kept, not replaced");
            break;
        case ConvertOutputLink:
            text = QT_TRANSLATE_NOOP("DlgConvert", "refused: a link stands where an output folder would be made");
            break;
        case ConvertOutputIsInput:
            text = QT_TRANSLATE_NOOP("DlgConvert", "refused: the result would replace another input of this batch");
            break;
        case ConvertDocumentIncomplete:
            text = QT_TRANSLATE_NOOP("DlgConvert", "not written: not every page could be converted");
            break;
        default: break;
    }
    return QCoreApplication::translate("DlgConvert", text);
}

QString pageFailureText(const QString& codeText, int systemError, const QString& libraryText) {
    QString text = codeText;
    if (systemError != 0) text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(systemError)) + QLatin1Char(')');
    if (!libraryText.isEmpty()) text += QStringLiteral(": ") + libraryText;
    return text;
}

QString skippedExistingText(const QString& existing) {
    if (existing.isEmpty()) return convertErrorText(ConvertSkippedExisting);
    return QCoreApplication::translate("DlgConvert", "skipped, %1 already exists").arg(QDir::toNativeSeparators(existing));
}
