/*
 * Parses, edits and writes XMP packets kept in a chain of metadata blocks, using the exempi
 * toolkit. Packet bytes pass through parseNode into a tree that XmpDocument owns, getters and
 * setters address it by short paths such as dc.title, and storePacket turns it back into bytes.
 * The start and stop flags, a mutex and a std::cerr filter are shared by the whole process; a
 * per-thread counter silences the filter. Reading starts the toolkit on demand, but after
 * xmpTerminate only xmpInitialize does. Oversized packets are split into extension parts for JPEG
 * and joined again at the end.
 */
#include "app/xmp/xmpdocument.h"

#include "app/platform/debuglog.h"
#include "app/xmp/xmp_internal.h"
#include "lib/core/libutil.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <mutex>
#include <streambuf>
#include <vector>

using namespace xmpdetail;

namespace xmpdetail {

// Namespaces are compared byte for byte, here and in the toolkit, so the final slash is part of
// each name.
const char kNsXmp[] = "http://ns.adobe.com/xap/1.0/";
const char kNsProgram[] = "http://ns.tarvel.com/brimsel/1.0/";
const char kNsDc[] = "http://purl.org/dc/elements/1.1/";
const char kNsLightroom[] = "http://ns.adobe.com/lightroom/1.0/";
const char kNsPhotoshop[] = "http://ns.adobe.com/photoshop/1.0/";
const char kNsIptcCore[] = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
const char kNsExif[] = "http://ns.adobe.com/exif/1.0/";
const char kNsMicrosoftPhoto[] = "http://ns.microsoft.com/photo/1.0/";
const char kNsDarktable[] = "http://darktable.sf.net/";
const char kNsDynamicMedia[] = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";

}  // namespace xmpdetail

namespace {

// To the toolkit this is a different namespace from kNsMicrosoftPhoto; propertyText falls back to
// it when the regular form holds nothing.
const char kNsMicrosoftPhotoNoSlash[] = "http://ns.microsoft.com/photo/1.0";

// Rows point at static strings and own nothing. Lookups stop at the first matching prefix, and two
// prefixes may share a URI, as ps and photoshop do.
struct PrefixRow {
    const char* prefix;
    const char* uri;
};

// Prefixes of the program's short paths; anything else is IPTC Core.
const PrefixRow kPrefixes[] = {
    {"xmp", kNsXmp},
    {"qvarn", kNsProgram},
    {"MP", "http://ns.microsoft.com/photo/1.2/"},
    {"MPRI", "http://ns.microsoft.com/photo/1.2/t/RegionInfo#"},
    {"MPReg", "http://ns.microsoft.com/photo/1.2/t/Region#"},
    {"mwg-rs", "http://www.metadataworkinggroup.com/schemas/regions/"},
    {"dc", kNsDc},
    {"lr", kNsLightroom},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"ps", kNsPhotoshop},
    {"photoshop", kNsPhotoshop},
    {"Iptc4xmpExt", "http://iptc.org/std/Iptc4xmpExt/2008-02-29/"},
    {"acdsee-rs", "http://ns.acdsee.com/regions/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"MicrosoftPhoto", kNsMicrosoftPhoto},
    {"exif", kNsExif},
    {"ppphotos", "http://ns.prismapresse.com/pp-xmp/1.0/Photos"},
    {"fwc", "http://ns.fotoware.com/iptcxmp-custom/1.0/"},
    {"dt", kNsDarktable},
};

// Registered at start-up, in this order, for qualified steps inside paths.
const PrefixRow kStartupPrefixes[] = {
    {"MP", "http://ns.microsoft.com/photo/1.2/"},
    {"MPRI", "http://ns.microsoft.com/photo/1.2/t/RegionInfo#"},
    {"MPReg", "http://ns.microsoft.com/photo/1.2/t/Region#"},
    {"mwg-rs", "http://www.metadataworkinggroup.com/schemas/regions/"},
    {"stArea", "http://ns.adobe.com/xmp/sType/Area#"},
    {"fwc", "http://ns.fotoware.com/iptcxmp-custom/1.0/"},
    {"acdsee-rs", "http://ns.acdsee.com/regions/"},
    {"lr", kNsLightroom},
    {"MicrosoftPhoto", kNsMicrosoftPhoto},
};

struct ErrorText {
    int id;
    const char* text;
};

// The toolkit reports errors by id only.
const ErrorText kErrorTexts[] = {
    {0, "Unknown error"},
    {1, "Not yet done"},
    {2, "Unavailable"},
    {3, "Bad object"},
    {4, "Bad parameter"},
    {5, "Bad value"},
    {6, "Assertion failure"},
    {7, "Enforcement failure"},
    {8, "Unimplemented"},
    {9, "Internal failure"},
    {10, "Deprecated"},
    {11, "External failure"},
    {12, "User abort"},
    {13, "Standard exception"},
    {14, "Unknown exception"},
    {15, "Out of memory"},
    {101, "Unregistered schema namespace URI"},
    {102, "Malformed property path"},
    {103, "Bad options"},
    {104, "Bad array index"},
    {105, "Bad iteration position"},
    {106, "Parse failure"},
    {107, "Serialisation failure"},
    {108, "Bad file format"},
    {109, "No file handler"},
    {110, "Too large for JPEG"},
    {201, "XML parsing failure"},
    {202, "Invalid RDF"},
    {203, "Invalid XMP"},
    {204, "Empty iterator"},
    {205, "Bad Unicode"},
    {206, "Bad TIFF"},
    {207, "Bad JPEG"},
    {208, "Bad PSD"},
    {209, "Bad PSIR"},
    {210, "Bad IPTC"},
    {211, "Bad MPEG"},
};

// Real packets nest a few levels; far more than any of them, far less than
// what would exhaust a worker thread's stack in the toolkit.
constexpr int kMaxXmpDepth = 500;

// Whether the elements of an XML text nest deeper than limit. Comments,
// CDATA sections, declarations and processing instructions hold no elements;
// a '>' inside a quoted attribute value does not end its tag.
// The two steps of a scan over an XML text's bytes.
struct XmlScan {
    // Borrowed from the caller and not necessarily NUL-terminated, so each step stays within size.
    const char* text;
    size_t size;
    bool startsAt(size_t i, const char* what) const {
        const size_t n = std::strlen(what);
        // The subtraction is unsigned: i must not exceed size, or it would wrap and let memcmp
        // read beyond the text. skipPast keeps to this by returning size at most.
        return size - i >= n && std::memcmp(text + i, what, n) == 0;
    }
    // Just past the next end (the text's end when there is none).
    size_t skipPast(size_t i, const char* end) const {
        const size_t n = std::strlen(end);
        // A terminator cut off by the end of the text is not matched, so the caller's scan simply
        // ends there.
        for (; i + n <= size; ++i)
            if (std::memcmp(text + i, end, n) == 0) return i + n;
        return size;
    }
};

// Counts open elements in one flat pass, without recursion, so the check itself needs no stack for
// deep input. With limit 2, "<a><b/><c><d>" goes to 1 at a, stays there for the self-closed b,
// reaches 2 at c and 3 at d, which answers true.
bool xmlDeeperThan(const char* text, size_t size, int limit) {
    const XmlScan scan{text, size};
    const auto startsAt = [&](size_t i, const char* what) { return scan.startsAt(i, what); };
    const auto skipPast = [&](size_t i, const char* end) { return scan.skipPast(i, end); };
    int depth = 0;
    size_t i = 0;
    while (i < size) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA are tested before the general "<!" case, which would otherwise match
        // them too and stop at the first '>' inside their content.
        if (startsAt(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsAt(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsAt(i, "<?") || startsAt(i, "<!")) {
            i = skipPast(i + 2, ">");
        } else if (startsAt(i, "</")) {
            // The depth never goes below zero, so surplus end tags do not offset start tags that
            // follow them.
            if (depth > 0) --depth;
            i = skipPast(i + 2, ">");
        } else {
            // Looks for the '>' that ends the start tag while remembering which quote is open: in
            // <a b="x>y"> the first '>' belongs to the value, and a ' inside "..." does not close
            // it.
            char quote = 0;
            size_t j = i + 1;
            for (; j < size; ++j) {
                if (quote) {
                    if (text[j] == quote) quote = 0;
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                } else if (text[j] == '>') {
                    break;
                }
            }
            // A tag the text breaks off counts as an open element; testing j first also keeps
            // text[j - 1] from being looked at in that case. Only a '/' directly before the '>'
            // marks an element without content.
            if (j >= size || text[j - 1] != '/') {
                if (++depth > limit) return true;
            }
            // For a cut-off tag this is size + 1, which ends the loop.
            i = j + 1;
        }
    }
    return false;
}

// A packet's document type declaration (its internal subset included) cut
// out, with every reference to an entity other than XML's own five dropped:
// the toolkit refuses such packets, and their entities (external ones, a
// billion nested laughs) are never expanded. *had tells whether there was
// one; the text is returned unchanged when not. A declaration that does not
// end leaves nothing to parse.
QByteArray withoutDoctype(const char* text, size_t size, bool* had) {
    *had = false;
    const XmlScan scan{text, size};
    const auto startsAt = [&](size_t i, const char* what) { return scan.startsAt(i, what); };
    const auto skipPast = [&](size_t i, const char* end) { return scan.skipPast(i, end); };
    // The prolog: blanks, the packet header and other instructions, comments.
    size_t i = 0;
    while (i < size) {
        // Bytes from 0x80 up are passed over as well, which covers a UTF-8 byte order mark (EF BB
        // BF) ahead of the packet.
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || uint8_t(text[i]) >= 0x80) ++i;
        else if (startsAt(i, "<?")) i = skipPast(i + 2, "?>");
        else if (startsAt(i, "<!--")) i = skipPast(i + 4, "-->");
        else break;
    }
    if (!startsAt(i, "<!DOCTYPE")) return QByteArray(text, int(size));
    *had = true;
    // Finds the '>' that really ends the declaration. In <!DOCTYPE x [<!ENTITY a "b>">]> the first
    // '>' is quoted, the second lies in the subset between the brackets, and the third, after ']',
    // closes it.
    size_t end = i + 9;
    char quote = 0;
    bool subset = false, closed = false;
    while (end < size && !closed) {
        const char c = text[end];
        if (quote) {
            if (c == quote) quote = 0;
            ++end;
        } else if (subset && startsAt(end, "<!--")) {
            end = skipPast(end + 4, "-->");
        } else if (subset && startsAt(end, "<?")) {
            end = skipPast(end + 2, "?>");
        } else {
            if (c == '"' || c == '\'') quote = c;
            else if (c == '[') subset = true;
            else if (c == ']') subset = false;
            else if (c == '>' && !subset) closed = true;
            ++end;
        }
    }
    // Without a closing '>' nothing can be told apart from the declaration, so the result is empty
    // and *had stays true; parseNode then yields no tree.
    if (!closed) return QByteArray();
    // The prolog before the declaration is kept as it stands; copying goes on behind the
    // declaration's '>'.
    QByteArray out(text, int(i));
    out.reserve(int(size));
    static const char* const kOwnEntities[] = {"amp", "lt", "gt", "quot", "apos"};
    for (size_t j = end; j < size;) {
        size_t from = j;
        // An '&' in a comment or CDATA section is plain text and no reference, so both are copied
        // unchanged.
        if (startsAt(j, "<!--")) j = skipPast(j + 4, "-->");
        else if (startsAt(j, "<![CDATA[")) j = skipPast(j + 9, "]]>");
        if (j != from) {
            out.append(text + from, int(j - from));
            continue;
        }
        // Numeric references such as &#233; need no declaration. Their '&' is copied here and the
        // remaining characters follow as ordinary text.
        if (text[j] != '&' || startsAt(j, "&#")) {
            out.append(text[j++]);
            continue;
        }
        // Collects the name after the '&'. k is at least j + 1, so the loop moves forward even
        // when no name follows.
        size_t k = j + 1;
        while (k < size && (std::isalnum(uint8_t(text[k])) || text[k] == '_' || text[k] == '-' || text[k] == '.' ||
                            text[k] == ':' || uint8_t(text[k]) >= 0x80))
            ++k;
        const QByteArray name(text + j + 1, int(k - j - 1));
        const bool own = std::any_of(std::begin(kOwnEntities), std::end(kOwnEntities),
                                     [&](const char* e) { return name == e; });
        // Drops only a complete reference with a name that is not one of the five: "&amp;&foo;x"
        // becomes "&amp;x". A lone '&' or a name without ';' is copied as it was.
        if (k < size && text[k] == ';' && !name.isEmpty() && !own) {
            j = k + 1;  // the declared entity, unexpanded, is left out
            continue;
        }
        out.append(text + j, int(k - j));
        j = k;
    }
    return out;
}

// Runs the whole cut just for its flag, so that this answer and the one parseNode acts on cannot
// differ. A missing or empty node holds none.
bool holdsDoctype(const MetadataBlock* node) {
    if (!node || !node->data || node->size <= 0) return false;
    bool had = false;
    withoutDoctype(reinterpret_cast<const char*>(node->data), size_t(node->size), &had);
    return had;
}

// Read without the mutex on each readiness check, hence atomic. It turns true only after the
// start-up prefixes are registered.
std::atomic<bool> g_ready{false};
// Set by xmpTerminate: a toolkit shut down on purpose is not started again
// by a later read, only by xmpInitialize.
std::atomic<bool> g_stopped{false};
// Serialises start and stop. xmpInitialize and xmpTerminate hold it throughout, so nothing they
// call may enter either of them again.
std::mutex g_startMutex;
// A depth and not a flag, because scopes nest: loadFromChain opens one, and the toolkit's first
// start, reached through parseNode, opens another. Output must stay silenced until the outer one
// closes.
thread_local int t_scopeDepth = 0;

// Forwards to the real std::cerr buffer except while a toolkit scope is open.
class ToolkitErrorFilter : public std::streambuf {
public:
    // The target buffer is borrowed; xmpTerminate hands it back to std::cerr before it deletes the
    // filter.
    explicit ToolkitErrorFilter(std::streambuf* target) : m_target(target) {}
    std::streambuf* target() const { return m_target; }

protected:
    // No put area is ever set, so single characters arrive here one by one and blocks arrive in
    // xsputn. Dropped output is answered as if written; a failure result would set the error state
    // of std::cerr.
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (t_scopeDepth > 0) return c;
        return m_target->sputc(char(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (t_scopeDepth > 0) return n;
        return m_target->sputn(s, n);
    }
    int sync() override { return t_scopeDepth > 0 ? 0 : m_target->pubsync(); }

private:
    std::streambuf* m_target;
};

// Owned here while it is installed as the buffer of std::cerr. Created and deleted under
// g_startMutex.
ToolkitErrorFilter* g_filter = nullptr;

// Two header rows of eleven letters each, one per flag column, printed once per process ahead of
// the first trace line. call_once keeps threads that trace at the same moment from printing them
// twice.
void writeTraceLegend() {
    static std::once_flag once;
    std::call_once(once, [] { std::fputs("ashisabsals\nlcqqtrgqlai\n", stdout); });
}

bool traceEnabled() { return debugEnabled(); }

// One line of the node trace: eleven flag columns, then the node.
void xmpDumpOptionFlags(const char* ns, const char* path, const char* value, uint32_t options) {
    if (!traceEnabled()) return;
    writeTraceLegend();
    const QByteArray flags = optionFlagColumns(options);
    // Schema nodes are shown by their namespace, the other nodes by path and value.
    if (options & kSchemaNode)
        std::printf("%s ns=%s\n", flags.constData(), ns);
    else
        std::printf("%s %s = %s\n", flags.constData(), path, value);
    std::fflush(stdout);
}

// Skips nodes without text of their own and the "x-default" language marks, which the walk visits
// as qualifiers. Other language codes, such as "de", pass as values.
bool keepValue(const char* value) { return *value && std::strcmp(value, "x-default") != 0; }

// Truncates toward zero: "4.9" gives 4 and "-1.0" gives -1. Text that is no number gives 0.
int ratingNumber(const QString& text) {
    if (text.contains(QLatin1Char('.'))) return int(std::trunc(text.toDouble()));
    return text.toInt(nullptr, 10);
}

// Each result lies inside the band that rating() maps back to the same star count: 25 falls in 13
// to 37 and reads as 2, 99 falls in 88 to 100 and reads as 5. Counts outside 1 to 5 give 0.
int starsToPercent(int stars) {
    switch (stars) {
    case 1: return 1;
    case 2: return 25;
    case 3: return 50;
    case 4: return 75;
    case 5: return 99;
    default: return 0;
    }
}

}  // namespace

namespace xmpdetail {

// The unordered column shows that the ordered bit is absent, whatever the node is, and simple
// means that no structure or array bit is set. Options of 0 therefore give "......X...X".
QByteArray optionFlagColumns(uint32_t o) {
    const uint32_t shape = XMP_PROP_VALUE_IS_STRUCT | XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED |
                           XMP_PROP_ARRAY_IS_ALT | XMP_PROP_ARRAY_IS_ALTTEXT;
    const bool columns[11] = {
        (o & XMP_PROP_IS_ALIAS) != 0,         (o & kSchemaNode) != 0,
        (o & XMP_PROP_HAS_QUALIFIERS) != 0,   (o & XMP_PROP_IS_QUALIFIER) != 0,
        (o & XMP_PROP_VALUE_IS_STRUCT) != 0,  (o & XMP_PROP_VALUE_IS_ARRAY) != 0,
        (o & XMP_PROP_ARRAY_IS_ORDERED) == 0, (o & XMP_PROP_ARRAY_IS_ORDERED) != 0,
        (o & XMP_PROP_ARRAY_IS_ALT) != 0,     (o & XMP_PROP_ARRAY_IS_ALTTEXT) != 0,
        (o & shape) == 0,
    };
    QByteArray flags(11, '.');
    for (int i = 0; i < 11; ++i)
        if (columns[i]) flags[i] = 'X';
    return flags;
}

ToolkitScope::ToolkitScope() { ++t_scopeDepth; }
ToolkitScope::~ToolkitScope() { --t_scopeDepth; }

// A linear search over a short table; ids that are not listed get the same text as id 0.
const char* errorText(int id) {
    for (const ErrorText& e : kErrorTexts)
        if (e.id == id) return e.text;
    return "Unknown error";
}

// Writes through stdio and not std::cerr, so the line appears even while a ToolkitScope silences
// the toolkit's own messages.
void reportError(int id, const char* message) {
    std::fprintf(stderr, "%d  %s\n", id, message ? message : errorText(id));
}

// Ask right after the call that answered false, since the code belongs to the latest toolkit
// error. Codes may be negative while the table holds positive ids: -201 is printed as "201  XML
// parsing failure".
bool failed() {
    const int code = xmp_get_error();
    if (code == 0) return false;
    reportError(code < 0 ? -code : code);
    return true;
}

void registerNamespace(const char* uri, const char* prefix) {
    // Receives the prefix that the toolkit really registered, which nothing here uses.
    XmpString registered;
    if (!xmp_register_namespace(uri, prefix, registered)) failed();
}

// XMP arrays count from 1. The end is found by asking for an item that is not there, and failed()
// tells that ordinary end from an error. Items are appended, so whatever the list already held
// stays in front.
bool arrayItems(XmpPtr xmp, const char* ns, const char* name, QList<QByteArray>* items) {
    XmpString item;
    for (int32_t i = 1;; ++i) {
        if (!xmp_get_array_item(xmp, ns, name, i, item, nullptr)) return !failed();
        items->append(item.bytes());
    }
}

namespace {

// A language alternative of two entries as the packet holds it: the
// property, and the entry that is not the default one.
struct TwoEntryAlternative {
    // The name is the local one without prefix, and all four are UTF-8, ready for toolkit calls.
    QByteArray ns, name, language, value;
};

// The toolkit's parser treats a language alternative of a default and one
// other entry as one text: the other entry comes out with the default's
// value. The packet's own text says what each entry held.
QVector<TwoEntryAlternative> twoEntryAlternatives(const char* text, int size) {
    static const QString kRdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
    static const QString kXml = QStringLiteral("http://www.w3.org/XML/1998/namespace");
    QVector<TwoEntryAlternative> found;
    // The reader works on the caller's bytes without a copy, so text must stay alive and unchanged
    // until the loop is done. Malformed XML ends the loop too, and the alternatives found before
    // that point are still returned.
    QXmlStreamReader r(QByteArray::fromRawData(text, size));
    QVector<QPair<QString, QString>> open;  // namespace and name of each open element
    QVector<QPair<QString, QString>> entries;  // language and text of the open rdf:Alt's entries
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QString ns = r.namespaceUri().toString(), name = r.name().toString();
            if (ns == kRdf && name == QLatin1String("li") && !open.isEmpty() && open.last().second == QLatin1String("Alt")) {
                const QString language = r.attributes().value(kXml, QStringLiteral("lang")).toString();
                // This consumes the entry's end tag as well. The li is therefore not pushed on
                // open, which keeps the stack in step with the end tags that follow.
                entries.append({language, r.readElementText(QXmlStreamReader::IncludeChildElements)});
                continue;
            }
            // Starts afresh for each alternative, so entries of an earlier one are not counted
            // again.
            if (ns == kRdf && name == QLatin1String("Alt")) entries.clear();
            open.append({ns, name});
        } else if (r.isEndElement() && !open.isEmpty()) {
            const auto closed = open.takeLast();
            // Only properties of the description itself: rdf:Description,
            // the property, rdf:Alt.
            if (closed.first != kRdf || closed.second != QLatin1String("Alt") || open.size() < 2 ||
                open[open.size() - 2].second != QLatin1String("Description") || entries.size() != 2)
                continue;
            // Index of the entry that is not the default, in whichever order they come: with
            // "x-default" first it is 1, otherwise 0. The test below rejects pairs with two
            // defaults or none.
            const int other = entries[0].first == QLatin1String("x-default") ? 1 : 0;
            if (entries[1 - other].first != QLatin1String("x-default") ||
                entries[other].first == QLatin1String("x-default"))
                continue;
            // The Alt has been taken off the stack, so the last open element is the property
            // itself.
            found.append({open.last().first.toUtf8(), open.last().second.toUtf8(), entries[other].first.toUtf8(),
                          entries[other].second.toUtf8()});
        }
    }
    return found;
}

// Puts each such entry's own text back into the parsed tree.
void restoreTwoEntryAlternatives(XmpPtr xmp, const char* text, int size) {
    for (const TwoEntryAlternative& alt : twoEntryAlternatives(text, size)) {
        // The tree may hold the two entries in another order than the text, so the right one is
        // found by its language and not by position.
        for (int32_t i = 1; i <= 2; ++i) {
            XmpString language;
            // For the property title this gives "title[1]/?xml:lang", the toolkit's path to the
            // language qualifier of the first item.
            const QByteArray qualifier = alt.name + '[' + QByteArray::number(i) + "]/?xml:lang";
            if (!xmp_get_property(xmp, alt.ns.constData(), qualifier.constData(), language, nullptr)) {
                failed();
                continue;
            }
            // Language tags do not depend on case, so a tag spelled differently in tree and text
            // still matches.
            if (language.bytes().compare(alt.language, Qt::CaseInsensitive) != 0) continue;
            if (!xmp_set_array_item(xmp, alt.ns.constData(), alt.name.constData(), i, alt.value.constData(), 0))
                failed();
            break;
        }
    }
}

// The toolkit's writer, too, gives the other entry of such an alternative
// the default's text (in the tree as well): the entries are read before it
// writes, and their own texts go back into the packet it wrote.
struct WrittenEntry {
    QByteArray path, language, value;
};

// Finds the alternatives with exactly two entries, one of them the default, and notes the other
// entry's text. Must run before the tree is serialised, since that overwrites this text.
QVector<WrittenEntry> entriesBeforeWriting(XmpPtr xmp) {
    QVector<WrittenEntry> entries;
    XmpIteratorPtr it = xmp_iterator_new(xmp, nullptr, nullptr, XMP_ITER_PROPERTIES);
    if (!it) {
        failed();
        return entries;
    }
    XmpString ns, path, value;
    uint32_t options = 0;
    while (xmp_iterator_next(it, ns, path, value, &options)) {
        const QByteArray p = path.bytes();
        // Only top-level properties count: a path such as "dc:title" passes, while items, fields
        // of structures and nodes without a prefix do not.
        if (!XMP_IS_ARRAY_ALTTEXT(options) || p.contains('/') || p.contains('[') || !p.contains(':')) continue;
        const QByteArray name = p.mid(p.indexOf(':') + 1);
        QByteArray languages[3], values[3];
        int count = 0;
        // Probes for a third entry too. Reaching 3 means more than two entries, and the property
        // is left alone.
        for (; count < 3; ++count) {
            XmpString item, language;
            const QByteArray qualifier = name + '[' + QByteArray::number(count + 1) + "]/?xml:lang";
            if (!xmp_get_array_item(xmp, ns.c(), name.constData(), count + 1, item, nullptr) ||
                !xmp_get_property(xmp, ns.c(), qualifier.constData(), language, nullptr))
                break;
            values[count] = item.bytes();
            languages[count] = language.bytes();
        }
        if (count != 2) continue;
        const int other = languages[0] == "x-default" ? 1 : 0;
        if (languages[1 - other] != "x-default" || languages[other] == "x-default") continue;
        // Keeps the path with its prefix, because putBackEntries searches for it as an element tag
        // in the written text.
        entries.append({p, languages[other], values[other]});
    }
    failed();
    xmp_iterator_free(it);
    return entries;
}

// Works on the packet's text: finds the property's element, the language attribute in it, and the
// entry's text up to </rdf:li>. When one of these is missing or lies beyond the property's end
// tag, the entry is skipped and the packet stays as written.
void putBackEntries(const QVector<WrittenEntry>& entries, QByteArray* packet) {
    for (const WrittenEntry& e : entries) {
        const int open = packet->indexOf('<' + e.path + '>');
        const int close = open < 0 ? -1 : packet->indexOf("</" + e.path + '>', open);
        const QByteArray lang = "xml:lang=\"" + e.language + "\">";
        const int at = open < 0 ? -1 : packet->indexOf(lang, open);
        const int from = at + lang.size(), to = at < 0 ? -1 : packet->indexOf("</rdf:li>", from);
        if (at < 0 || to < 0 || to > close) continue;
        QByteArray text = e.value;
        // The ampersand goes first, or those of the new &lt; and &gt; would be escaped again. "A &
        // <B>" becomes "A &amp; &lt;B&gt;".
        text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
        packet->replace(from, to - from, text);
    }
}

}  // namespace

// The old bytes are freed before anything can fail, so after each early return the node is empty
// and size 0 tells callers that nothing was stored. The tree stays the caller's, but writing may
// have changed it.
void storePacket(MetadataBlock* node, XmpPtr xmp) {
    std::free(node->data);
    node->data = nullptr;
    node->size = 0;
    const QVector<WrittenEntry> entries = entriesBeforeWriting(xmp);
    XmpString serialised;
    // Empty newline and indent texts select the toolkit's own layout.
    if (!xmp_serialize_and_format(xmp, serialised, 0, 0, "", "", 0)) {
        failed();
        return;
    }
    QByteArray packet = serialised.bytes();
    putBackEntries(entries, &packet);
    const size_t length = size_t(packet.size());
    if (length == 0 || length > size_t(INT32_MAX) - 1) return;
    // The extra byte holds the NUL that QByteArray keeps after its data; node->size does not count
    // it.
    uint8_t* bytes = static_cast<uint8_t*>(libraryAlloc(length + 1));
    if (!bytes) return;
    std::memcpy(bytes, packet.constData(), length + 1);
    node->data = bytes;
    node->size = int32_t(length);
}

// The caller owns the returned tree. *error is written only on failure and not cleared on success,
// so clear it before the call.
XmpPtr parseNode(const MetadataBlock* node, QString* error) {
    if (!xmpToolkitReady()) {
        if (error) *error = QStringLiteral("the XMP toolkit is not available");
        return nullptr;
    }
    if (!node || !node->data || node->size <= 0) return xmp_new_empty();
    // Read as if it declared no document type: its entities are never expanded.
    bool declared = false;
    // Must outlive the parse: text points into it when a document type was cut out, and into the
    // node's own bytes otherwise.
    const QByteArray undeclared = withoutDoctype(reinterpret_cast<const char*>(node->data), size_t(node->size), &declared);
    const char* text = declared ? undeclared.constData() : reinterpret_cast<const char*>(node->data);
    const int size = declared ? undeclared.size() : node->size;
    // The toolkit recurses once per level of the document: a hostile packet
    // nested deep enough would overflow the stack.
    if (xmlDeeperThan(text, size_t(size), kMaxXmpDepth)) {
        const QString reason = QStringLiteral("XML nested deeper than %1 elements").arg(kMaxXmpDepth);
        if (error) *error = reason;
        else reportError(201, qPrintable(reason));
        return nullptr;
    }
    // An unfinished document type leaves a size of 0, which counts as unreadable without asking
    // the toolkit.
    XmpPtr xmp = size > 0 ? xmp_new(text, size_t(size)) : nullptr;
    if (xmp) restoreTwoEntryAlternatives(xmp, text, size);
    if (!xmp) {
        const int code = xmp_get_error();
        const int id = code < 0 ? -code : code;
        // A parse error leaves no tree; a reader that asks for the reason
        // reports it with its action and file, the others get the line here.
        if (error) *error = QStringLiteral("%1 (%2)").arg(QLatin1String(errorText(id))).arg(id);
        else reportError(id);
    }
    return xmp;
}

}  // namespace xmpdetail

// May be called repeatedly: once the toolkit runs it only clears the stop mark. Also the way back
// after xmpTerminate, and the way to try again after a failed start.
bool xmpInitialize() {
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_stopped = false;
    if (g_ready) return true;
    if (!xmp_init()) {
        std::fputs("XMP toolkit could not be initialised; XMP metadata is not read or written\n", stderr);
        return false;
    }
    // Installed once, or the filter would forward to itself.
    if (!g_filter) {
        g_filter = new ToolkitErrorFilter(std::cerr.rdbuf());
        std::cerr.rdbuf(g_filter);
    }
    {
        ToolkitScope scope;
        for (const PrefixRow& row : kStartupPrefixes) registerNamespace(row.uri, row.prefix);
    }
    // Ready only with the prefixes in place: another thread may read at once.
    g_ready = true;
    return true;
}

void xmpTerminate() {
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_stopped = true;
    if (!g_ready) return;
    // Cleared ahead of the shutdown, so a thread that asks from here on is not told the toolkit is
    // ready.
    g_ready = false;
    xmp_terminate();
    // std::cerr gets its own buffer back before the filter is deleted; otherwise the next message
    // would go through a dangling pointer.
    if (g_filter) {
        std::cerr.rdbuf(g_filter->target());
        delete g_filter;
        g_filter = nullptr;
    }
}

// The on-demand start is tried once per process. If it fails, later calls answer false without
// another attempt, and only a direct xmpInitialize can change that.
bool xmpToolkitReady() {
    if (g_ready) return true;
    if (g_stopped) return false;
    // Started with the first packet read or written: a batch of files
    // without XMP never pays for the toolkit's start.
    static std::once_flag once;
    std::call_once(once, [] {
        // Checked again because xmpTerminate may have run since the test above.
        if (!g_stopped) xmpInitialize();
    });
    return g_ready;
}

// None means that nothing declared a document type, Dropped that the packet was rewritten without
// it or that extension parts were removed, and PacketDropped that the main packet's bytes are gone
// while its node stays in the chain, empty.
XmpDoctypeOutcome xmpDropDoctype(MetadataBlock** head) {
    if (!head) return XmpDoctypeOutcome::None;
    MetadataBlock* node = chainFind(*head, kMetaXmp);
    // An extended packet's pieces cannot be read alone: one that declares
    // a document type goes with all the others.
    bool extension = false;
    for (const MetadataBlock* n = *head; n && !extension; n = n->next)
        extension = n->kind == kMetaXmpExtension && n->data && n->size > 0 &&
                    QByteArray::fromRawData(reinterpret_cast<const char*>(n->data), n->size).contains("<!DOCTYPE");
    if (extension) metadataRemove(head, kMetaXmpExtension);
    if (!holdsDoctype(node)) return extension ? XmpDoctypeOutcome::Dropped : XmpDoctypeOutcome::None;
    ToolkitScope scope;
    QString unreadable;
    // Passing a place for the reason keeps parseNode from printing an error line; the outcome
    // alone tells the caller.
    XmpPtr xmp = parseNode(node, &unreadable);
    if (xmp) {
        storePacket(node, xmp);
        xmp_free(xmp);
        // storePacket leaves size 0 when it fails, and the packet is then treated like an
        // unreadable one.
        if (node->size > 0) return XmpDoctypeOutcome::Dropped;
    }
    // Nothing of a packet that cannot be read without its declaration is written.
    std::free(node->data);
    node->data = nullptr;
    node->size = 0;
    return XmpDoctypeOutcome::PacketDropped;
}

// Both tables are searched because stArea is listed only among the start-up prefixes.
bool xmpPrefixKnown(const QByteArray& prefix) {
    // IPTC Core is the namespace that unlisted prefixes fall back to.
    if (prefix == "Iptc4xmpCore") return true;
    for (const PrefixRow& row : kPrefixes)
        if (prefix == row.prefix) return true;
    for (const PrefixRow& row : kStartupPrefixes)
        if (prefix == row.prefix) return true;
    return false;
}

// Splits at the first dot: "dc.title" gives the Dublin Core URI and "title". Later dots stay in
// the name, as in "CreatorContactInfo/Iptc4xmpCore.CiAdrCity". When there is no dot it answers
// false, with *ns cleared and *name untouched.
bool xmpPathToNamespace(const QByteArray& path, QByteArray* ns, QByteArray* name) {
    if (ns) ns->clear();
    const int dot = path.indexOf('.');
    if (path.isEmpty() || dot < 0) return false;
    const QByteArray prefix = path.left(dot);
    const char* uri = kNsIptcCore;
    for (const PrefixRow& row : kPrefixes) {
        if (prefix == row.prefix) {
            uri = row.uri;
            break;
        }
    }
    if (ns) *ns = uri;
    if (name) *name = path.mid(dot + 1);
    return true;
}

XmpDocument::XmpDocument() = default;

XmpDocument::XmpDocument(const MetadataBlock* chain) { loadFromChain(chain); }

XmpDocument::~XmpDocument() { adopt(nullptr); }

// Takes ownership of the tree and frees the one held before. Passing the tree already held would
// leave a freed pointer behind.
void XmpDocument::adopt(XmpPtr xmp) {
    if (m_xmp) xmp_free(m_xmp);
    m_xmp = xmp;
}

// Three results are possible: the parsed tree, an empty tree when the chain has no XMP, or no
// tree, with the reason in m_unreadable.
void XmpDocument::loadFromChain(const MetadataBlock* chain) {
    ToolkitScope scope;
    adopt(nullptr);
    m_unreadable.clear();
    m_xmp = parseNode(chainFind(chain, kMetaXmp), &m_unreadable);
    if (!m_xmp) return;
    // Done only after a successful parse, since that proves the toolkit is running.
    registerNamespace(kNsProgram, "qvarn");
    registerNamespace(kNsDarktable, "dt");
}

// The document gives up its tree once it is written, because serialising may have altered it.
// Reads then return nothing, and further edits need a new load.
void XmpDocument::writeToChain(MetadataBlock** head) {
    ToolkitScope scope;
    MetadataBlock* node = (head ? metadataFindOrAdd(head, kMetaXmp, 1) : nullptr);
    if (!m_xmp || !node) return;
    storePacket(node, m_xmp);
    adopt(nullptr);
}

bool XmpDocument::isEmpty() const {
    if (!m_xmp) return true;
    ToolkitScope scope;
    XmpIteratorPtr it = xmp_iterator_new(m_xmp, nullptr, nullptr, XMP_ITER_PROPERTIES);
    // Without an iterator, an error counts as "not empty", so a tree that could not be examined is
    // not taken for one without content.
    if (!it) return !failed();
    XmpString ns, path, value;
    uint32_t options = 0;
    const bool any = xmp_iterator_next(it, ns, path, value, &options);
    xmp_iterator_free(it);
    return !any;
}

// Gives an empty string for a missing property, an unknown path and an error alike. Arrays come
// back joined: subjects "a" and "b" read as "a, b".
QString XmpDocument::propertyText(const char* path) const {
    QByteArray ns, name;
    if (!m_xmp || !path || !xmpPathToNamespace(path, &ns, &name)) return QString();
    ToolkitScope scope;
    XmpString value;
    uint32_t options = 0;
    if (std::strncmp(path, "Iptc4xmpCore.", 13) == 0) {
        const int slash = name.indexOf('/');
        const QByteArray structName = slash < 0 ? name : name.left(slash);
        const QByteArray field = slash < 0 ? name : name.mid(slash + 1);
        QByteArray fieldNs, fieldName;
        // Succeeds only when the part after the slash has a prefix of its own.
        // "Iptc4xmpCore.Location" has no second dot, so it goes on to the plain lookup below.
        if (xmpPathToNamespace(field, &fieldNs, &fieldName)) {
            XmpString prefix;
            if (!xmp_namespace_prefix(fieldNs.constData(), prefix)) {
                if (!failed()) reportError(101);
                return QString();
            }
            // The toolkit's prefix already ends in a colon, so this builds for example
            // "CreatorContactInfo/Iptc4xmpCore:CiAdrCity".
            const QByteArray fieldPath = structName + '/' + prefix.bytes() + fieldName;
            if (!xmp_get_property(m_xmp, ns.constData(), fieldPath.constData(), value, &options)) {
                failed();
                return QString();
            }
            return QString::fromUtf8(value.bytes());
        }
    }
    bool found = xmp_get_property(m_xmp, ns.constData(), name.constData(), value, &options);
    // Not finding the property is no error and lets the search go on; only a real toolkit error
    // ends it here.
    if (!found && failed()) return QString();
    if (!found && ns == kNsMicrosoftPhoto) {
        // Some writers drop the final '/' of the namespace; only a packet that
        // used that form registered it.
        XmpString prefix;
        if (xmp_namespace_prefix(kNsMicrosoftPhotoNoSlash, prefix)) {
            ns = kNsMicrosoftPhotoNoSlash;
            found = xmp_get_property(m_xmp, ns.constData(), name.constData(), value, &options);
            if (!found && failed()) return QString();
        }
    }
    if (!found) return QString();
    QString result = QString::fromUtf8(value.bytes());
    // An array node has no text of its own; its content is in the items.
    if (XMP_IS_PROP_ARRAY(options)) {
        QList<QByteArray> items;
        arrayItems(m_xmp, ns.constData(), name.constData(), &items);
        for (const QByteArray& item : items) {
            if (!result.isEmpty()) result += QLatin1String(", ");
            result += QString::fromUtf8(item);
        }
    }
    return result;
}

// A simple property gives a list of one, even when its text is empty. An empty list means a
// missing property, an array without items, or an error.
QStringList XmpDocument::propertyList(const char* path) const {
    QByteArray ns, name;
    if (!m_xmp || !path || !xmpPathToNamespace(path, &ns, &name)) return QStringList();
    ToolkitScope scope;
    XmpString value;
    uint32_t options = 0;
    if (!xmp_get_property(m_xmp, ns.constData(), name.constData(), value, &options)) {
        failed();
        return QStringList();
    }
    QStringList list;
    if (!XMP_IS_PROP_ARRAY(options)) {
        list.append(QString::fromUtf8(value.bytes()));
        return list;
    }
    QList<QByteArray> items;
    arrayItems(m_xmp, ns.constData(), name.constData(), &items);
    for (const QByteArray& item : items) list.append(QString::fromUtf8(item));
    return list;
}

// Visits each node in the tree's order, qualifiers included. The strings are overwritten by the
// next step, so a visitor must copy what it keeps. Opens no ToolkitScope itself; the callers do.
void XmpDocument::walk(
    const std::function<void(const char* ns, const char* path, const char* value, uint32_t options)>& visit) const {
    if (!m_xmp) return;
    XmpIteratorPtr it = xmp_iterator_new(m_xmp, nullptr, nullptr, XMP_ITER_PROPERTIES);
    if (!it) {
        failed();
        return;
    }
    XmpString ns, path, value;
    uint32_t options = 0;
    while (xmp_iterator_next(it, ns, path, value, &options)) {
        xmpDumpOptionFlags(ns.c(), path.c(), value.c(), options);
        visit(ns.c(), path.c(), value.c(), options);
    }
    // The iteration ends the same way at the last node and after an error; this reports the
    // latter.
    failed();
    xmp_iterator_free(it);
}

QList<QPair<QString, QString>> XmpDocument::propertyPairs() const {
    ToolkitScope scope;
    QList<QPair<QString, QString>> pairs;
    walk([&](const char*, const char* path, const char* value, uint32_t) {
        if (keepValue(value)) pairs.append({QString::fromUtf8(path), QString::fromUtf8(value)});
    });
    return pairs;
}

QStringList XmpDocument::propertyValues() const {
    ToolkitScope scope;
    QStringList values;
    walk([&](const char*, const char*, const char* value, uint32_t) {
        if (keepValue(value)) values.append(QString::fromUtf8(value));
    });
    return values;
}

// Keys are toolkit paths with dots for colons, so "dc:subject" becomes "dc.subject". An array adds
// a string list under its own key, and its items also appear singly, as "dc.subject[1]" and so on.
QMap<QString, QVariant> XmpDocument::propertyMap() const {
    ToolkitScope scope;
    QMap<QString, QVariant> map;
    walk([&](const char* ns, const char* path, const char* value, uint32_t options) {
        const QString key = QString::fromUtf8(path).replace(QLatin1Char(':'), QLatin1Char('.'));
        if (keepValue(value)) map.insert(key, QString::fromUtf8(value));
        if (!XMP_IS_PROP_ARRAY(options)) return;
        // Starts from what the key already holds, so an earlier value becomes part of the list and
        // is not lost.
        QStringList list = map.value(key).toStringList();
        QList<QByteArray> items;
        arrayItems(m_xmp, ns, path, &items);
        for (const QByteArray& item : items) list.append(QString::fromUtf8(item));
        if (!list.isEmpty()) map.insert(key, list);
    });
    return map;
}

// Deletes the old node before setting the new text, so an earlier array or structure cannot clash
// with a simple value. An empty value therefore just removes the property.
void XmpDocument::setProperty(const QString& path, const QString& value) {
    if (!m_xmp) return;
    const QByteArray utf8Path = path.toUtf8();
    QByteArray ns, name;
    if (!xmpPathToNamespace(utf8Path, &ns, &name)) return;
    // "Iptc4xmpCore.S/Iptc4xmpCore.F" names the field F of the structure S.
    if (name.contains('/')) name = QByteArray(utf8Path).replace('.', ':');
    ToolkitScope scope;
    XmpString current;
    // The text read here is not used. The call only brings out a path the toolkit rejects before
    // anything is deleted.
    if (!xmp_get_property(m_xmp, ns.constData(), name.constData(), current, nullptr) && failed()) return;
    if (!xmp_delete_property(m_xmp, ns.constData(), name.constData()) && failed()) return;
    // This property is an array, so the text goes in as its single item.
    if (name == "SubjectCode") {
        if (!xmp_append_array_item(m_xmp, ns.constData(), name.constData(), XMP_PROP_VALUE_IS_ARRAY,
                                   value.toUtf8().constData(), 0))
            failed();
        return;
    }
    // A leading NUL counts as empty too, since the toolkit takes a C string and would see no text.
    if (value.isEmpty() || value.at(0) == QChar(0)) return;
    if (!xmp_set_property(m_xmp, ns.constData(), name.constData(), value.toUtf8().constData(), 0)) failed();
}

void XmpDocument::setPropertyByName(const char* latin1Path, const QString& value) {
    setProperty(QString::fromLatin1(latin1Path), value);
}

// Replaces the property by an unordered array. The first append creates it, so an empty list
// leaves the property removed, and an error midway leaves the items added until then.
void XmpDocument::setPropertyList(const QString& path, const QStringList& values) {
    if (!m_xmp) return;
    QByteArray ns, name;
    if (!xmpPathToNamespace(path.toUtf8(), &ns, &name)) return;
    ToolkitScope scope;
    XmpString current;
    if (!xmp_get_property(m_xmp, ns.constData(), name.constData(), current, nullptr) && failed()) return;
    if (!xmp_delete_property(m_xmp, ns.constData(), name.constData()) && failed()) return;
    for (const QString& v : values) {
        if (!xmp_append_array_item(m_xmp, ns.constData(), name.constData(), XMP_PROP_VALUE_IS_ARRAY,
                                   v.toUtf8().constData(), 0) &&
            failed())
            return;
    }
}

// Sets the default entry of a language alternative. An existing alternative is not deleted first,
// so its entries in other languages are not thrown away with it; an empty value removes the whole
// property.
void XmpDocument::setLocalizedText(const QString& path, const QString& value) {
    if (!m_xmp) return;
    QByteArray ns, name;
    if (!xmpPathToNamespace(path.toUtf8(), &ns, &name)) return;
    ToolkitScope scope;
    XmpString current;
    uint32_t options = 0;
    const bool found = xmp_get_property(m_xmp, ns.constData(), name.constData(), current, &options);
    if (!found && failed()) return;
    // The toolkit refuses to put a language item into a simple property or
    // another kind of array.
    if (value.isEmpty() || (found && !XMP_IS_ARRAY_ALTTEXT(options))) {
        if (!xmp_delete_property(m_xmp, ns.constData(), name.constData()) && failed()) return;
        if (value.isEmpty()) return;
    }
    if (!xmp_set_localized_text(m_xmp, ns.constData(), name.constData(), "", "x-default",
                                value.toUtf8().constData(), 0))
        failed();
}

// Writes dc:subject and lr:hierarchicalSubject as given, replacing both. An empty list clears its
// property. The two are handled in turn, so an error can leave the first replaced and the second
// as it was.
void XmpDocument::setKeywords(const QStringList& flat, const QStringList& hierarchical) {
    if (!xmpToolkitReady()) return;
    ToolkitScope scope;
    // The prefix must be known before the second property can be written, and a toolkit started
    // again has lost what was registered earlier.
    registerNamespace(kNsLightroom, "lr");
    if (!m_xmp) {
        reportError(4, "Null output SXMPMeta pointer");
        return;
    }
    const struct {
        const char* ns;
        const char* name;
        const QStringList& items;
    } bags[] = {{kNsDc, "subject", flat}, {kNsLightroom, "hierarchicalSubject", hierarchical}};
    for (const auto& bag : bags) {
        if (!xmp_delete_property(m_xmp, bag.ns, bag.name) && failed()) return;
        for (const QString& item : bag.items) {
            if (!xmp_append_array_item(m_xmp, bag.ns, bag.name, XMP_PROP_VALUE_IS_ARRAY, item.toUtf8().constData(),
                                       0) &&
                failed())
                return;
        }
    }
}

// The flat list gets the last step of each path: "Places|Italy|Rome" gives "Rome". Two paths
// ending in the same word add it once, repeated paths are dropped, and the first occurrence sets
// the order.
void XmpDocument::setKeywordsFromHierarchy(const QStringList& hierarchical) {
    QStringList flat;
    QStringList paths;
    for (const QString& entry : hierarchical) {
        // Without a '|' the search gives -1, so the part starts at 0 and the whole entry is the
        // leaf.
        const QString leaf = entry.mid(entry.lastIndexOf(QLatin1Char('|')) + 1);
        if (!flat.contains(leaf)) flat.append(leaf);
        if (!paths.contains(entry)) paths.append(entry);
    }
    setKeywords(flat, paths);
}

// xmp.Rating wins and is returned as read, without limits. Only when it is missing is the
// percentage used, in bands around 25, 50 and 75: 60 lies in 38 to 62 and gives 3 stars. -1 means
// neither is present; a percentage of 0 or above 100 gives 0.
int XmpDocument::rating() const {
    const QString stars = propertyText("xmp.Rating");
    if (!stars.isEmpty()) return ratingNumber(stars);
    const QString percentText = propertyText("MicrosoftPhoto.Rating");
    if (percentText.isEmpty()) return -1;
    const int p = ratingNumber(percentText);
    if (p >= 1 && p <= 12) return 1;
    if (p >= 13 && p <= 37) return 2;
    if (p >= 38 && p <= 62) return 3;
    if (p >= 63 && p <= 87) return 4;
    if (p >= 88 && p <= 100) return 5;
    return 0;
}

// Writes both properties, so that programs reading either one see the same rating.
void XmpDocument::setRating(int stars) {
    if (!m_xmp) return;
    {
        ToolkitScope scope;
        // Without a registered prefix the toolkit refuses to create a property in this namespace.
        registerNamespace(kNsMicrosoftPhoto, "MicrosoftPhoto");
    }
    setProperty(QStringLiteral("xmp.Rating"), QString::number(stars));
    setProperty(QStringLiteral("MicrosoftPhoto.Rating"), QString::number(starsToPercent(stars)));
    ToolkitScope scope;
    // The visitor does nothing: the pass is made for the trace lines walk prints when debug output
    // is on.
    walk([](const char*, const char*, const char*, uint32_t) {});
}

// Reads degrees and decimal minutes with a direction letter: "48,51.5N" is 48 + 51.5 / 60, about
// 48.8583, and "33,30.0S" is -33.5. Either pointer may be null. One of them may be written
// although the result is false, so use the values only after true.
bool XmpDocument::gpsPosition(double* latitude, double* longitude) const {
    const QString lat = propertyText("exif.GPSLatitude");
    const QString lon = propertyText("exif.GPSLongitude");
    if (lat.isEmpty() || lon.isEmpty()) return false;
    static const QRegularExpression pattern(QStringLiteral("([+-]?\\d+),(\\d+\\.*\\d*)([A-Z]?)"));
    const auto read = [](const QRegularExpressionMatch& m, const char* negative) {
        double v = m.captured(1).toDouble() + m.captured(2).toDouble() / 60.0;
        if (m.captured(3) == QLatin1String(negative)) v = -v;
        return v;
    };
    const QRegularExpressionMatch latMatch = pattern.match(lat);
    if (latMatch.hasMatch() && latitude) *latitude = read(latMatch, "S");
    const QRegularExpressionMatch lonMatch = pattern.match(lon);
    if (lonMatch.hasMatch() && longitude) *longitude = read(lonMatch, "W");
    return latMatch.hasMatch() && lonMatch.hasMatch();
}

namespace {

const char kNsXmpNote[] = "http://ns.adobe.com/xmp/note/";
// A part's head: the signature with its NUL, the GUID of the whole (32 hex
// digits), its full length and this part's offset (both big-endian).
const char kPartSignature[] = "http://ns.adobe.com/xmp/extension/";
// 35 bytes of signature with its NUL, 32 of GUID and 8 for the two numbers make 75.
constexpr int kPartHead = int(sizeof kPartSignature) + 32 + 8;
// Larger wholes are not XMP a camera or editor writes.
constexpr uint32_t kMaxExtendedBytes = 64u << 20;

uint32_t be32At(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The extended packet the GUID names, assembled from the chain's parts;
// empty when a part is missing or out of bounds.
QByteArray assembledParts(const MetadataBlock* head, const QByteArray& guid) {
    // Parts may come in any order and may overlap. Each is copied to its own offset, and covered
    // marks the bytes filled, so a gap shows at the end even when the sizes add up.
    QByteArray whole;
    std::vector<bool> covered;
    uint32_t length = 0;
    for (const MetadataBlock* n = head; n; n = n->next) {
        // Also passes over parts with a head but no content, and makes sure the head can be read
        // below.
        if (n->kind != kMetaXmpExtension || !n->data || n->size <= kPartHead) continue;
        if (std::memcmp(n->data, kPartSignature, sizeof kPartSignature) != 0) continue;
        if (QByteArray(reinterpret_cast<const char*>(n->data) + sizeof kPartSignature, 32) != guid) continue;
        const uint32_t full = be32At(n->data + sizeof kPartSignature + 32);
        const uint32_t offset = be32At(n->data + sizeof kPartSignature + 36);
        const uint32_t bytes = uint32_t(n->size - kPartHead);
        // The order matters: offset is checked before the subtraction, which would wrap if it
        // exceeded full. Parts that disagree about the full length void the whole packet.
        if (full == 0 || full > kMaxExtendedBytes || (length && full != length) || offset > full ||
            bytes > full - offset)
            return QByteArray();
        if (!length) {
            // The first matching part sets the length, and its size limit has been checked before
            // this allocation.
            length = full;
            whole = QByteArray(int(full), '\0');
            covered.assign(full, false);
        }
        std::memcpy(whole.data() + offset, n->data + kPartHead, bytes);
        std::fill(covered.begin() + offset, covered.begin() + offset + bytes, true);
    }
    if (!length || std::find(covered.begin(), covered.end(), false) != covered.end()) return QByteArray();
    return whole;
}

// The main packet and its 29-byte namespace fill one JPEG segment at most;
// parts carry 65400 bytes each, as Adobe's writers cut them.
constexpr int kMainPacketBytes = 65533 - 29;
// With the 75 bytes of head a part comes to 65475, below the 65533 bytes a segment can carry.
constexpr int kPartBytes = 65400;

// The top-level properties of a tree: schema and name without prefix.
std::vector<std::pair<QByteArray, QByteArray>> topLevelProperties(XmpPtr xmp) {
    std::vector<std::pair<QByteArray, QByteArray>> out;
    XmpIteratorPtr it = xmp_iterator_new(xmp, nullptr, nullptr, XmpIterOptions(XMP_ITER_PROPERTIES | XMP_ITER_OMITQUALIFIERS));
    if (!it) return out;
    XmpString ns, path, value;
    uint32_t options = 0;
    while (xmp_iterator_next(it, ns, path, value, &options)) {
        const QByteArray name = path.bytes();
        // Schema nodes have an empty path, and items and fields contain '[' or '/'; what remains
        // is the top level.
        if (name.isEmpty() || name.contains('/') || name.contains('[')) continue;
        out.emplace_back(ns.bytes(), name.mid(name.indexOf(':') + 1));
    }
    xmp_iterator_free(it);
    return out;
}

// Uses the same layout settings as storePacket, so the size measured matches the form that is
// stored. Returns -1 when the toolkit fails.
int serialisedBytes(XmpPtr xmp) {
    XmpString text;
    return xmp_serialize_and_format(xmp, text, 0, 0, "", "", 0) ? int(xmp_string_len(text)) : -1;
}

}  // namespace

// True means that the chain fits: nothing needed doing or the split succeeded. On false the chain
// is unchanged, because new bytes and parts are built aside and put in only when all of them
// exist.
bool xmpSplitForSegments(MetadataBlock** head) {
    MetadataBlock* main = head ? chainFind(*head, kMetaXmp) : nullptr;
    if (!main || !main->data || main->size <= kMainPacketBytes) return true;
    // A chain that already has parts is not split again.
    if (chainFind(*head, kMetaXmpExtension) || !xmpToolkitReady()) return false;
    ToolkitScope scope;
    XmpDocument whole;
    whole.adopt(parseNode(main));
    if (!whole.handle()) return false;
    registerNamespace(kNsXmpNote, "xmpNote");
    // The largest properties move first, until the rest fits.
    struct Sized {
        std::pair<QByteArray, QByteArray> property;
        int bytes;
    };
    std::vector<Sized> sized;
    const int all = serialisedBytes(whole.handle());
    for (const auto& property : topLevelProperties(whole.handle())) {
        // The note is written anew below, so it is neither measured nor moved.
        if (property.first == kNsXmpNote && property.second == "HasExtendedXMP") continue;
        // Parsed anew each time: the toolkit's copies share their nodes.
        XmpPtr without = parseNode(main);
        if (!without) return false;
        xmp_delete_property(without, property.first.constData(), property.second.constData());
        // A property's cost is the size of the full packet less that of one without it, so its
        // share of markup and namespace declarations counts too.
        sized.push_back({property, all - serialisedBytes(without)});
        xmp_free(without);
    }
    // Stable, so properties of equal size stay in tree order and the same input is split the same
    // way each time.
    std::stable_sort(sized.begin(), sized.end(), [](const Sized& a, const Sized& b) { return a.bytes > b.bytes; });

    XmpDocument rest, moved;
    rest.adopt(parseNode(main));
    moved.adopt(parseNode(main));
    if (!rest.handle() || !moved.handle()) return false;
    // A GUID's worth of placeholder, so the note counts in the main packet's size.
    xmp_set_property(rest.handle(), kNsXmpNote, "HasExtendedXMP", QByteArray(32, '0').constData(), 0);
    size_t taken = 0;
    // With a packet of 80000 bytes and a largest property of 40000, one removal is enough to get
    // under 65504. When there is nothing left to move and it is still too large, the split fails.
    while (serialisedBytes(rest.handle()) > kMainPacketBytes) {
        if (taken == sized.size()) return false;
        const auto& property = sized[taken++].property;
        xmp_delete_property(rest.handle(), property.first.constData(), property.second.constData());
    }
    // The counterpart of the loop above: what stayed in rest is deleted from moved, so each
    // measured property ends up in one of the two trees.
    for (size_t i = taken; i < sized.size(); ++i)
        xmp_delete_property(moved.handle(), sized[i].property.first.constData(), sized[i].property.second.constData());
    xmp_delete_property(moved.handle(), kNsXmpNote, "HasExtendedXMP");
    XmpString extendedText;
    if (!xmp_serialize(moved.handle(), extendedText, XMP_SERIAL_OMITPACKETWRAPPER | XMP_SERIAL_USECOMPACTFORMAT, 0))
        return false;
    const QByteArray extended = extendedText.bytes();
    // The 32 uppercase hex digits of the MD5 over the extended text, just as long as the
    // placeholder, so the note's size does not change.
    const QByteArray guid = QCryptographicHash::hash(extended, QCryptographicHash::Md5).toHex().toUpper();
    xmp_set_property(rest.handle(), kNsXmpNote, "HasExtendedXMP", guid.constData(), 0);
    MetadataBlock serialised{};
    storePacket(&serialised, rest.handle());
    // Checked on the stored bytes, since storePacket can fail and the entry texts it puts back may
    // change the size.
    if (!serialised.data || serialised.size > kMainPacketBytes) {
        std::free(serialised.data);
        return false;
    }
    std::vector<MetadataBlock*> parts;
    // 100000 bytes of extended text give two parts, with 65400 bytes at offset 0 and 34600 at
    // offset 65400.
    for (int offset = 0; offset < extended.size(); offset += kPartBytes) {
        QByteArray part(kPartSignature, int(sizeof kPartSignature));
        part += guid;
        // Full length, then offset, each as four bytes with the highest first, which is how be32At
        // reads them back.
        for (const uint32_t v : {uint32_t(extended.size()), uint32_t(offset)})
            for (int shift = 24; shift >= 0; shift -= 8) part += char((v >> shift) & 0xFF);
        part += extended.mid(offset, kPartBytes);
        MetadataBlock* node = metadataNewNode(kMetaXmpExtension, part.constData(), part.size());
        if (!node) {
            // The parts are not linked to one another yet, so each is freed as a chain of its own.
            for (MetadataBlock* n : parts) metadataFreeChain(&n);
            std::free(serialised.data);
            return false;
        }
        parts.push_back(node);
    }
    // From here on nothing can fail: the main node takes over the new bytes and the chain takes
    // over the parts.
    std::free(main->data);
    main->data = serialised.data;
    main->size = serialised.size;
    for (MetadataBlock* node : parts) metadataAppendNode(head, node);
    return true;
}

// The reverse of the split. True also when there are no parts; on false the main packet and the
// parts stay as they were.
bool xmpJoinExtendedParts(MetadataBlock** head) {
    if (!head || !chainFind(*head, kMetaXmpExtension)) return true;
    MetadataBlock* main = chainFind(*head, kMetaXmp);
    if (!main || !main->data || main->size <= 0 || !xmpToolkitReady()) return false;
    ToolkitScope scope;
    XmpDocument packet;
    packet.adopt(parseNode(main));
    XmpString guid;
    if (!packet.handle() || !xmp_get_property(packet.handle(), kNsXmpNote, "HasExtendedXMP", guid, nullptr))
        return false;
    const QByteArray extended = assembledParts(*head, guid.bytes());
    // The extended packet's descriptions go into the main one's RDF, which
    // the toolkit then reads as one tree.
    const int from = extended.indexOf("<rdf:Description");
    const int to = extended.lastIndexOf("</rdf:RDF>");
    // Stops at the first NUL, so that padding after the text does not get into the joined packet.
    const QByteArray mainText(reinterpret_cast<const char*>(main->data), int(strnlen(
                                  reinterpret_cast<const char*>(main->data), size_t(main->size))));
    const int at = mainText.lastIndexOf("</rdf:RDF>");
    if (from < 0 || to < from || at < 0) return false;
    // Only the descriptions between the extended packet's RDF tags are taken. They go right before
    // the main packet's closing </rdf:RDF>, so the result still has one RDF element.
    QByteArray joined = mainText.left(at) + extended.mid(from, to - from) + mainText.mid(at);
    // Borrows the bytes of joined for parsing only; it must not be freed or given to storePacket,
    // which would free them.
    MetadataBlock whole{};
    whole.kind = kMetaXmp;
    whole.data = reinterpret_cast<uint8_t*>(joined.data());
    whole.size = joined.size();
    XmpDocument tree;
    tree.adopt(parseNode(&whole));
    if (!tree.handle()) return false;
    // The packet is whole again, so the note pointing to extension parts has to go.
    xmp_delete_property(tree.handle(), kNsXmpNote, "HasExtendedXMP");
    // Written to a block of its own first, so that the main node keeps its bytes if serialising
    // fails.
    MetadataBlock serialised{};
    storePacket(&serialised, tree.handle());
    if (!serialised.data) return false;
    std::free(main->data);
    main->data = serialised.data;
    main->size = serialised.size;
    metadataRemove(head, kMetaXmpExtension);
    return true;
}
