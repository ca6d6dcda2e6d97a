// Fuzz target over the XMP packet reader: the input is the packet of a
// picture's metadata. A packet that parses is read through every query the
// program makes, mapped to IPTC, edited as the metadata actions edit it and
// written back; the packet written must parse again and keep the edit. The
// work runs on a thread with a small stack, so that a packet nested deep
// enough to exhaust a worker's stack shows at a size a corpus holds.
#include <pthread.h>

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/xmp/xmpdocument.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/metadata.h"
#include "tests/app/fuzz/app_fuzz.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

void readPacket(const uint8_t* data, size_t size) {
    MetadataBlock* chain = metadataNewNode(kMetaXmp, data, int32_t(size));
    if (!chain) return;
    {
        XmpDocument doc(chain);
        if (!doc.handle()) {
            // A packet that does not parse says why.
            if (doc.unreadableReason().isEmpty()) __builtin_trap();
        } else {
            doc.isEmpty();
            doc.propertyPairs();
            doc.propertyValues();
            doc.propertyMap();
            doc.rating();
            double latitude = 0, longitude = 0;
            doc.gpsPosition(&latitude, &longitude);
            doc.propertyText("dc.title");
            doc.propertyList("dc.subject");
            doc.propertyText("Iptc4xmpCore.CreatorContactInfo/Iptc4xmpCore.CiAdrCity");
            IptcRecord record;
            std::memset(&record, 0, sizeof record);
            doc.toIptcRecord(&record, true, false);
            iptcClear(&record);

            doc.setRating(3);
            doc.setKeywordsFromHierarchy({QStringLiteral("Places|Harbour"), QStringLiteral("Boats")});
            doc.setLocalizedText(QStringLiteral("dc.title"), QStringLiteral("Title"));
            doc.writeToChain(&chain);
            XmpDocument again(chain);
            if (!again.handle() || again.rating() != 3 ||
                !again.propertyList("dc.subject").contains(QStringLiteral("Harbour")))
                __builtin_trap();
        }
    }
    metadataFreeChain(&chain);
}

void* readOnThread(void* input) {
    const Input* in = static_cast<const Input*>(input);
    readPacket(in->data, in->size);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzAppStart();
    Input input{data, size};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, readOnThread, &input) == 0) pthread_join(thread, nullptr);
    else readPacket(data, size);
    pthread_attr_destroy(&attr);
    return 0;
}
