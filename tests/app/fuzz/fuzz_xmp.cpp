// Fuzz target over the XMP packet reader: the input is the packet of a
// picture's metadata. A packet that parses is read through every query the
// program makes, mapped to IPTC, edited as the metadata actions edit it and
// written back; the packet written must parse again and keep the edit.
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/metadata/xmpdocument.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/metadata.h"
#include "tests/app/fuzz/app_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzAppStart();
    MetadataBlock* chain = metadataNewNode(kMetaXmp, data, int32_t(size));
    if (!chain) return 0;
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
    return 0;
}
