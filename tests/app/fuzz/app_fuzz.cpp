#include "tests/app/fuzz/app_fuzz.h"

#include "app/actions/catalogue.h"
#include "app/xmp/xmpdocument.h"
#include "tests/lib/fuzz/fuzz_common.h"

const QList<ProcessBase*>& fuzzAppStart() {
    fuzzStartLibrary(true);
    // Kept for the whole process, as the program keeps its prototypes.
    static const QList<ProcessBase*>* catalogue = [] {
        xmpInitialize();
        return new QList<ProcessBase*>(createActionCatalogue());
    }();
    return *catalogue;
}

QString fuzzText(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
}
