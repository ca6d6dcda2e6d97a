#pragma once
// Readers of the IPTC (".iptc") and XMP (".xmp", ".qxmp") template files.
// Templates are outside input: a file that is not well-formed XML yields no
// values and an error text, so a half-read template never reaches the editors.
#include <QMap>
#include <QString>
#include <QVariant>

#include "app/metadata/iptcvalues.h"

class QXmlStreamReader;

// Property path (or "HierarchicalKeyword") to a text or a list of texts.
typedef QMap<QString, QVariant> XmpValueMap;

// Reads the children of a dataset element into the map; the reader stands
// just after the element's start tag.
bool iptcTemplateReadTag(IptcValueMap& map, QXmlStreamReader& reader, int dataset, bool merge);
// Appends the items of a "list" element to the dataset's list.
bool iptcTemplateReadList(IptcValueMap& map, QXmlStreamReader& reader, int dataset);
// Reads an "iptc_template" version 1.0 file into the map (UTF-8 flag set).
// False with `error` set when the file cannot be opened or is malformed; the
// map is then left as it was.
bool iptcTemplateRead(const QString& path, IptcValueMap& map, bool merge, QString* error = nullptr);

// Reads the property elements of the "xmp_template" element at which the
// reader stands.
bool readXmpTemplateFields(QXmlStreamReader& reader, XmpValueMap& map);
// An XMP packet (bare or in its <?xpacket?> wrapper, as sidecars hold it) or
// an "xmp_template" version 1.0 file; an empty map when the file cannot be
// read or is malformed (then `error` says why).
XmpValueMap loadXmpTemplate(const QString& path, QString* error = nullptr);

// A template merged into the current values: lists are united without
// duplicates (a single text counts as one item), a single value is filled in
// only where the current one is empty. The keywords, under any of their
// keys, become one united list under each keyword key the current values
// hold ("HierarchicalKeyword" when they hold none).
XmpValueMap mergeXmpTemplate(XmpValueMap current, const XmpValueMap& templateValues);
