#include "app/metadata/xmporientation.h"

#include "app/core/orientation.h"
#include "app/xmp/xmpdocument.h"

namespace {

QString readProperty(const MetadataBlock* chain, const char* path) { return XmpDocument(chain).propertyText(path); }

void writeProperty(MetadataBlock** head, const char* path, const QString& value) {
    XmpDocument document(*head);
    if (document.handle() == nullptr) return;  // a packet that does not parse is left as it is
    document.setPropertyByName(path, value);
    document.writeToChain(head);
}

}  // namespace

void installXmpPropertyAccess() { setXmpPropertyAccess(readProperty, writeProperty); }
