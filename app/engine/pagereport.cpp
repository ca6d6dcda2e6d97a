#include "app/engine/pagereport.h"

#include "app/core/settings/knownformats.h"

PageReport withLibraryText(PageReport report) {
    report.libraryText = LibraryMessageCollector::takeOnThisThread();
    return report;
}

namespace {
// The collector's text without one of its lines: it keeps each line once,
// trimmed, in the order said, "; " between them. The reader's line is the
// load's last, so it is mostly found at the end.
QString withoutLine(const QString& said, const QString& line) {
    if (line.isEmpty() || said.isEmpty()) return said;
    if (said == line) return QString();
    const QString separator = QStringLiteral("; ");
    if (said.endsWith(separator + line)) return said.left(said.size() - separator.size() - line.size());
    if (said.startsWith(line + separator)) return said.mid(line.size() + separator.size());
    QString rest = said;
    rest.replace(separator + line + separator, separator);
    return rest;
}
}  // namespace

PageReport withReadFailure(PageReport report, ImageFailure cause, const QString& readerText) {
    report = withLibraryText(report);
    report.failure = cause;
    report.readerText = readerText.trimmed();
    report.libraryText = withoutLine(report.libraryText, report.readerText);
    return report;
}

int metaTypeIdPageReport() {
    static const int id = qRegisterMetaType<PageReport>("PageReport");
    return id;
}
