#pragma once
// Helpers shared by the XMP document and the IPTC mapping: toolkit error
// lines, the namespaces the program uses, and packet storage in a chain.
#include <exempi/xmp.h>

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "lib/core/metadata.h"
#include "lib/core/metadata_types.h"

namespace xmpdetail {

// Namespace URIs of the prefixes the program uses.
extern const char kNsXmp[];
extern const char kNsProgram[];
extern const char kNsDc[];
extern const char kNsLightroom[];
extern const char kNsPhotoshop[];
extern const char kNsIptcCore[];
extern const char kNsExif[];
extern const char kNsMicrosoftPhoto[];
extern const char kNsDarktable[];
extern const char kNsDynamicMedia[];

// Option bit of a schema node in an iteration.
constexpr uint32_t kSchemaNode = 0x80000000u;

// The toolkit writes its messages to std::cerr as well; while a scope is open
// on a thread those are dropped, since the error line says it once.
class ToolkitScope {
public:
    ToolkitScope();
    ~ToolkitScope();
    ToolkitScope(const ToolkitScope&) = delete;
    ToolkitScope& operator=(const ToolkitScope&) = delete;
};

// The eleven flag columns of a node-trace line: alias, schema node, has
// qualifiers, qualifier, structure, array, unordered, ordered, alternative,
// alternative text, simple.
QByteArray optionFlagColumns(uint32_t options);

// One error line on standard error: the id, two blanks, the message.
void reportError(int id, const char* message = nullptr);
// After a toolkit call answered false: true (and the error line) when the
// toolkit raised an error, false when it merely found nothing.
bool failed();
void registerNamespace(const char* uri, const char* prefix);

struct XmpString {
    XmpString() : s(xmp_string_new()) {}
    ~XmpString() { xmp_string_free(s); }
    XmpString(const XmpString&) = delete;
    XmpString& operator=(const XmpString&) = delete;
    operator XmpStringPtr() const { return s; }
    const char* c() const { return xmp_string_cstr(s); }
    QByteArray bytes() const { return QByteArray(xmp_string_cstr(s), int(xmp_string_len(s))); }
    XmpStringPtr s;
};

// Array items 1, 2, ... up to the first missing one; false after an error
// (items holds those read before it).
bool arrayItems(XmpPtr xmp, const char* ns, const char* name, QList<QByteArray>* items);

// Replaces the node's bytes by the serialised tree (no bytes after an error).
void storePacket(MetadataBlock* node, XmpPtr xmp);
// A new tree parsed from the node's packet, an empty tree when there is no
// node or it has no bytes, or null when the packet does not parse: then
// *error receives the toolkit's reason, or without error the line is written.
XmpPtr parseNode(const MetadataBlock* node, QString* error = nullptr);

// The chain's first node of that kind, or null.
inline MetadataBlock* chainFind(const MetadataBlock* head, uint32_t kind) {
    return metadataFind(const_cast<MetadataBlock*>(head), kind);
}

}  // namespace xmpdetail
