#pragma once
// One editable XMP tree read from and written back to a bitmap's metadata
// chain, addressed by short paths "prefix.property" ("exif.GPSLatitude").
// The XMP toolkit does the parsing, path evaluation and serialising.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>

struct MetadataBlock;
struct IptcRecord;
typedef struct _Xmp* XmpPtr;

// Starts the toolkit and registers the program's extra prefixes. A toolkit
// that cannot start is reported once; XMP then reads empty and writes nothing.
bool xmpInitialize();
void xmpTerminate();
bool xmpToolkitReady();

// Splits "prefix.name" into the prefix's namespace URI (IPTC Core for an
// unknown or empty prefix) and the name; false when the path holds no '.'.
bool xmpPathToNamespace(const QByteArray& path, QByteArray* ns, QByteArray* name);
// True for a prefix the program knows the namespace of ("dc", "photoshop").
bool xmpPrefixKnown(const QByteArray& prefix);

// Joins the extended-XMP parts (JPEG's way past a segment's 64 KB) that the
// chain's packet names into that packet, for a writer that takes one packet
// of any size; the parts and the packet's note of them go. False, with the
// chain as it was, when the parts are incomplete or the whole does not parse.
// True also when there is nothing to join.
bool xmpJoinExtendedParts(MetadataBlock** head);
// The other way, for JPEG: a packet too long for one segment keeps its
// smaller properties and a note of the extended part, into which its
// largest properties move, in parts of a segment each (the chain's new
// kind-50 nodes). False, with the chain as it was, when even that does not
// fit or the packet does not parse; true when the packet fits as it is.
bool xmpSplitForSegments(MetadataBlock** head);
// A packet that declares a document type (DOCTYPE) is read as if it did not:
// its entities are never expanded, and references to them read as nothing.
enum class XmpDoctypeOutcome {
    None,           // no declaration
    Dropped,        // the packet is now the same tree written without it
    PacketDropped,  // it could not be read even without it: the packet was emptied
};
// Rewrites the chain's XMP packet without its document type declaration, so
// that no output copies one for other programs to expand; extended-XMP
// pieces that hold one are removed.
XmpDoctypeOutcome xmpDropDoctype(MetadataBlock** head);

class XmpDocument {
public:
    XmpDocument();
    explicit XmpDocument(const MetadataBlock* chain);
    ~XmpDocument();
    XmpDocument(const XmpDocument&) = delete;
    XmpDocument& operator=(const XmpDocument&) = delete;

    // Replaces the tree by the chain's XMP packet, or by an empty tree when
    // the chain has none; a packet that does not parse leaves no tree, and
    // unreadableReason() says why.
    void loadFromChain(const MetadataBlock* chain);
    // Why the last load left no tree ("XML parsing failure (201)"); empty
    // after a load that gave one.
    const QString& unreadableReason() const { return m_unreadable; }
    // Serialises into the chain's XMP node (added when absent), then drops the tree.
    void writeToChain(MetadataBlock** head);
    bool isEmpty() const;

    QString propertyText(const char* path) const;
    QStringList propertyList(const char* path) const;
    QList<QPair<QString, QString>> propertyPairs() const;
    QStringList propertyValues() const;
    // Keys are toolkit paths with '.' for ':'; arrays hold their items as a list.
    QMap<QString, QVariant> propertyMap() const;

    void setProperty(const QString& path, const QString& value);
    void setPropertyByName(const char* latin1Path, const QString& value);
    void setPropertyList(const QString& path, const QStringList& values);
    // A language alternative: sets the default-language item and keeps the
    // other languages; a property of another shape is replaced, and an empty
    // value removes the property.
    void setLocalizedText(const QString& path, const QString& value);

    // Flat keywords in "dc.subject", "|"-paths in Lightroom's hierarchical subjects.
    void setKeywords(const QStringList& flat, const QStringList& hierarchical);
    void setKeywordsFromHierarchy(const QStringList& hierarchical);
    // Stars 0..5, the stored XMP rating as it stands, or -1 when none is stored.
    int rating() const;
    void setRating(int stars);
    // Signed decimal degrees; true only when both coordinates were read.
    bool gpsPosition(double* latitude, double* longitude) const;

    // Fills the record's mapped datasets as UTF-8; without keep the record's
    // datasets and lists are cleared first.
    void toIptcRecord(IptcRecord* record, bool hierarchy, bool keep) const;

    // The toolkit's tree, or null; the document keeps ownership.
    XmpPtr handle() const { return m_xmp; }
    // Takes over a tree (or none), releasing the present one.
    void adopt(XmpPtr xmp);

private:
    void walk(const std::function<void(const char* ns, const char* path, const char* value, uint32_t options)>&
                  visit) const;

    XmpPtr m_xmp = nullptr;
    QString m_unreadable;
};
