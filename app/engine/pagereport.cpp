#include "app/engine/pagereport.h"

int metaTypeIdPageReport() {
    static const int id = qRegisterMetaType<PageReport>("PageReport");
    return id;
}
