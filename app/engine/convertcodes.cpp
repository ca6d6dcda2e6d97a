/*
 * Turns stored numbers and library outcomes into checked enum values, and failures into the text
 * the logs and windows show. Failure text is built in layers: unreadFileText has readFailureReason
 * join the library's and the reader's words, then pageFailureText puts them behind the code's text
 * and the system's reason. Escaping comes at the end of that path, in pageFailureText, and for
 * paths in shownPath; the helpers before them pass raw text on. No function here keeps state of
 * its own between calls.
 */
#include "app/engine/convertcodes.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstring>

OverwritePolicy overwritePolicyOf(int stored) {
    switch (stored) {
        case OverwriteReplace:
        case OverwriteAsk:
        case OverwriteRename: return OverwritePolicy(stored);
        // The stored 2 has no case above and gets its value here, together with unknown numbers
        // such as 9 or -1. A new policy needs its own case, or its number would read back as skip.
        default: return OverwriteSkip;
    }
}

NameCase nameCaseOf(int stored) {
    // The range test relies on NameCase running without gaps from 0 to 7: 7 stays CaseWords, while
    // 8 and -1 become CaseUnchanged. A value added after CaseWords needs the upper bound moved.
    return stored >= CaseUnchanged && stored <= CaseWords ? NameCase(stored) : CaseUnchanged;
}

ConvertResultCode convertResultOf(ImageResult result) {
    switch (result) {
        case kImageOk: return ConvertOk;
        case kImageNoMemory: return ConvertNoMemory;
        case kImageNotRecognised: return ConvertNotAnImage;
        case kImageCannotOpen: return ConvertOpenError;
        case kImageReadError: return ConvertReadError;
        case kImageCannotCreate: return ConvertCreateError;
        case kImageWriteError: return ConvertWriteError;
        case kImageBadPixelType: return ConvertPixelTypeRefused;
        case kImageBadFormat: return ConvertNoWriter;
        case kImageCorrupt: return ConvertCorrupt;
        case kImageCodecError: return ConvertCodecError;
        case kImageCancelled: return ConvertCancelled;
        case kImageBadParameter: return ConvertBadParameter;
        case kImageUnsupportedType: return ConvertUnsupportedType;
        // ConvertFailed is -519, so an outcome without a case can't be mistaken for ConvertOk,
        // which is 0.
        default: return ConvertFailed;
    }
}

QString convertErrorText(int code) {
    // The macro only marks the literal for the translation tools; the lookup happens once, at the
    // end, under the same context. Codes without a case keep this text: ConvertReadError reads
    // "failed", and so would ConvertOk.
    const char* text = QT_TRANSLATE_NOOP("DlgConvert", "failed");
    // ConvertNameLeavesFolder equals ConvertCreateError, so a case of its own would not compile.
    switch (code) {
        case ConvertNotAnImage: text = QT_TRANSLATE_NOOP("DlgConvert", "not an image"); break;
        case ConvertOpenError: text = QT_TRANSLATE_NOOP("DlgConvert", "open error"); break;
        // Also a name that would leave its output folder (ConvertNameLeavesFolder).
        case ConvertCreateError: text = QT_TRANSLATE_NOOP("DlgConvert", "create error"); break;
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
        case ConvertTargetChanged:
            text = QT_TRANSLATE_NOOP("DlgConvert",
                                     "not written: the file at its path changed during the batch; it was kept");
            break;
        case ConvertDocumentIncomplete:
            text = QT_TRANSLATE_NOOP("DlgConvert", "not written: not every page could be converted");
            break;
        case ConvertKeptLarger:
            text = QT_TRANSLATE_NOOP("DlgConvert", "kept: the result was larger, the original stays as it is");
            break;
        default: break;
    }
    return QCoreApplication::translate("DlgConvert", text);
}

QString readFailureWords(ImageFailure cause, const QString& readerText) {
    // Each reader names its cause together with a message of its own, and
    // none says less than its cause would: the message stands for every cause.
    Q_UNUSED(cause);
    return readerText;
}

QString readFailureReason(ImageFailure cause, const QString& readerText, const QString& libraryText) {
    const QString words = readFailureWords(cause, readerText);
    if (words.isEmpty()) return libraryText;
    // "bad header" from the library and "data end at row 10" from the reader give "bad header;
    // data end at row 10".
    return libraryText.isEmpty() ? words : libraryText + QStringLiteral("; ") + words;
}

QString pageFailureText(const QString& codeText, int systemError, const QString& libraryText) {
    QString text = codeText;
    // strerror answers in the locale's 8-bit encoding, hence fromLocal8Bit. With ENOENT, "open
    // error" becomes "open error (No such file or directory)".
    if (systemError != 0) text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(systemError)) + QLatin1Char(')');
    // A reader may quote the file's own bytes.
    if (!libraryText.isEmpty()) text += QStringLiteral(": ") + escapeControls(libraryText);
    return text;
}

QString unreadFileText(const QString& codeText, int systemError, ImageFailure cause, const QString& readerText,
                       const QString& libraryText) {
    return pageFailureText(codeText, systemError, readFailureReason(cause, readerText, libraryText));
}

int unreadSystemError(ImageResult loaded, int systemError) {
    // The 0 makes pageFailureText leave out the bracketed reason, so an errno that comes with
    // kImageReadError is dropped.
    return loaded == kImageCannotOpen && systemError != ELOOP ? systemError : 0;
}

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // Line and paragraph separators break lines in the Status log too.
        const bool control = u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029;
        // Each half looks for its partner, with the index checked first at both ends of the text.
        // U+1F600 is D83D DE00: both halves count as paired and are copied in two passes.
        const bool paired = c.isHighSurrogate() ? i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                                                : c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate();
        // Tested before the control branches, since a lone surrogate is not a control character
        // and would be copied unchanged there.
        if (c.isSurrogate() && !paired) {
            // The bytes of a name that is not UTF-8 are named by their values.
            const bool nameByte = u >= 0xdc80 && u <= 0xdcff;
            // 0xDCE9 less 0xDC00 is 0xE9, shown as "\xE9". Values start at 0x80, so two digits
            // come without padding.
            out += nameByte ? QLatin1String("\\x") + QString::number(u - 0xdc00, 16).toUpper()
                            : QLatin1String("\\u") + QString::number(u, 16).toUpper();
        } else if (!control) {
            out += c;
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\t') {
            out += QLatin1String("\\t");
        } else {
            const bool narrow = u < 0x100;
            out += QLatin1String(narrow ? "\\x" : "\\u") +
                   QString::number(u, 16).toUpper().rightJustified(narrow ? 2 : 4, QLatin1Char('0'));
        }
    }
    return out;
}

QString shownPath(const QString& path) { return escapeControls(QDir::toNativeSeparators(path)); }

QString skippedExistingText(const QString& existing, const QString& writtenFrom) {
    // Without a known file, writtenFrom is ignored too.
    if (existing.isEmpty()) return convertErrorText(ConvertSkippedExisting);
    // The two-argument arg fills both places in one pass; chained calls would take a "%2" inside
    // the first path for the second place.
    if (!writtenFrom.isEmpty())
        return QCoreApplication::translate("DlgConvert", "skipped, %1 was written earlier in this batch from %2")
            .arg(shownPath(existing), shownPath(writtenFrom));
    return QCoreApplication::translate("DlgConvert", "skipped, %1 already exists").arg(shownPath(existing));
}
