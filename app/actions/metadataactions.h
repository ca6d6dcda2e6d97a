#pragma once
// Actions that change the metadata travelling with the image, not its
// pixels: removing kinds of metadata, and setting IPTC fields or XMP
// properties from texts with placeholders expanded for the source file.
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "app/actions/metadatakeys.h"
#include "app/actions/processbase.h"

struct MetadataBlock;

// The panel's bits (comment, Exif, XMP, Exif thumbnail, IPTC, ICC profile)
// as the library's cleaning flags; the comment maps to 0x10, which the
// library ignores.
uint32_t cleanMetaLibraryFlags(int32_t panelFlags);

// Writes every entry of properties (path -> text or list) into the chain's
// XMP packet: the key "HierarchicalKeyword" through the hierarchical
// keywords, language alternatives through their default-language item, lists
// of more than one item as arrays, the rest as texts. The
// packet is stored back when it holds anything. A packet that does not parse
// is left as it was and nothing is set: the result then says why (empty when
// the properties were written). flags takes the XmpApply bits below; value is
// unused.
QString applyXmpProperties(MetadataBlock** head, const QMap<QString, QVariant>& properties, int flags, int value);

enum XmpApplyFlags : int {
    XmpApplyAddKeywords = 0x1,  // the file's keywords stay and the new ones follow them
    XmpApplyOnlyEmpty = 0x2,    // a property the file already holds is left alone
};

// The XMP action's option keys. None holds '_', so none can be taken for a
// property key. Absent keys read as off and "XMP" only.
inline constexpr ParamKey kXmpOptionAddKeywords = kXMPKeepKeywords;
inline constexpr ParamKey kXmpOptionOnlyEmpty = kXMPOnlyEmpty;
inline constexpr ParamKey kXmpOptionMode = kXMPMode;  // 0 XMP, 1 XMP and IPTC-IIM
bool xmpActionOptionKey(const char* key);
// The XmpApply bits and the mode (0 or 1) that the option keys hold.
int xmpActionFlags(const ActionParams& params);
int xmpActionMode(const ActionParams& params);

// Title, description, rights and usage terms: written as language
// alternatives with a default-language item.
bool xmpPathIsLanguageAlternative(const QString& path);

// The XMP property path of an XMP action key: "__" stands for '/', '_' for '.'.
QString xmpPathFromActionKey(const QString& key);

class ProcessConvertCleanMeta : public ProcessBase {
public:
    const char* name() const override { return "Clean metadata"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
};

class ProcessConvertIptc : public ProcessBase {
public:
    const char* name() const override { return "IPTC-IIM/XMP"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
    // Besides the options, the fields: "id_N" for the IIM dataset N, 1 to 255.
    QString keyProblem(const ActionParams& params) const override;
};

class ProcessConvertXMP : public ProcessBase {
public:
    const char* name() const override { return "XMP"; }
    ApplyResult apply(const QString& sourcePath, BitmapRecord* image, const ActionParams& params,
                      ApplyContext* context) const override;
    // An option out of its range, or a key that is none of the action's
    // fields (a misspelled field of a known namespace included).
    QString paramProblem(const ActionParams& params) const override;
    // Empty: paramProblem judges every key, as an XMP field or an option.
    QString keyProblem(const ActionParams& params) const override;
};
