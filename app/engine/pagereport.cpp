#include "app/engine/pagereport.h"

#include "app/core/knownformats.h"

PageReport withLibraryText(PageReport report) {
    report.libraryText = LibraryMessageCollector::takeOnThisThread();
    return report;
}

int metaTypeIdPageReport() {
    static const int id = qRegisterMetaType<PageReport>("PageReport");
    return id;
}
