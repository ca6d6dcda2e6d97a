#include "app/engine/convertcodes.h"

#include <QCoreApplication>

#include <cstring>

QString convertErrorText(int code) {
    const char* text = QT_TRANSLATE_NOOP("DlgConvert", "failed");
    switch (code) {
        case 2: text = QT_TRANSLATE_NOOP("DlgConvert", "not an image"); break;
        case 3: text = QT_TRANSLATE_NOOP("DlgConvert", "open error"); break;
        case 5: text = QT_TRANSLATE_NOOP("DlgConvert", "create error"); break;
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
