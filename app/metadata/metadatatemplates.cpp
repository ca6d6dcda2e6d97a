#include "app/metadata/metadatatemplates.h"

#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>

#include <cstdlib>

#include "app/xmp/xmpdocument.h"
#include "lib/core/metadata.h"
#include "lib/core/metadata_types.h"

namespace {

QString readerError(const QString& path, const QXmlStreamReader& reader) {
    return QStringLiteral("%1: line %2: %3").arg(path).arg(reader.lineNumber()).arg(reader.errorString());
}

// An unknown start tag is passed over without its contents, so its own end
// tag ends the caller's loop: only the known elements carry values.
bool atEnd(const QXmlStreamReader& reader) { return reader.atEnd() || reader.hasError(); }

}  // namespace

bool iptcTemplateReadList(IptcValueMap& map, QXmlStreamReader& reader, int dataset) {
    while (!atEnd(reader)) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) break;
        if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("value")) {
            QStringList list = map.values.value(dataset).toStringList();
            list.append(reader.readElementText());
            map.values.insert(dataset, list);
        }
    }
    return true;
}

bool iptcTemplateReadTag(IptcValueMap& map, QXmlStreamReader& reader, int dataset, bool merge) {
    while (!atEnd(reader)) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) break;
        if (token != QXmlStreamReader::StartElement) continue;
        if (reader.name() == QLatin1String("value")) {
            const QString text = reader.readElementText();
            if (reader.hasError()) break;
            if (!merge) {
                if (!text.isEmpty()) map.values.insert(dataset, text);
            } else if (map.values.value(dataset).toString().isEmpty()) {
                map.values.insert(dataset, text);
            }
        } else if (reader.name() == QLatin1String("list")) {
            iptcTemplateReadList(map, reader, dataset);
        }
    }
    return true;
}

bool iptcTemplateRead(const QString& path, IptcValueMap& map, bool merge, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Read into a copy so that a malformed file changes nothing.
    IptcValueMap read = map;
    read.utf8 = 1;
    QXmlStreamReader reader(&file);
    while (!atEnd(reader)) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        if (reader.name() != QLatin1String("iptc_template") ||
            reader.attributes().value(QLatin1String("version")) != QLatin1String("1.0"))
            continue;
        while (!atEnd(reader)) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::EndElement) break;
            if (token != QXmlStreamReader::StartElement || !reader.name().startsWith(QLatin1String("tag_"))) continue;
            bool ok = false;
            int dataset = reader.name().mid(4).toInt(&ok);
            if (!ok) dataset = 0;
            iptcTemplateReadTag(read, reader, dataset, merge);
        }
    }
    if (reader.hasError()) {
        if (error) *error = readerError(path, reader);
        return false;
    }
    map = read;
    return true;
}

bool readXmpTemplateFields(QXmlStreamReader& reader, XmpValueMap& map) {
    while (!atEnd(reader)) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) break;
        if (token != QXmlStreamReader::StartElement) continue;
        const QString key = reader.name().toString().replace(QLatin1Char('_'), QLatin1Char('/'));
        if (reader.attributes().value(QLatin1String("list")) == QLatin1String("true")) {
            QStringList list;
            while (!atEnd(reader)) {
                const QXmlStreamReader::TokenType item = reader.readNext();
                if (item == QXmlStreamReader::EndElement) break;
                if (item == QXmlStreamReader::StartElement && reader.name() == QLatin1String("value"))
                    list.append(reader.readElementText());
            }
            map.insert(key, list);
        } else {
            const QString text = reader.readElementText();
            if (!reader.hasError() && !text.isEmpty()) map.insert(key, text);
        }
    }
    return true;
}

XmpValueMap loadXmpTemplate(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return XmpValueMap();
    }
    // A packet, whether wrapped in its <?xpacket ...?> lines as sidecars and
    // other programs write it or bare; a byte-order mark and blank lines
    // before it change nothing.
    QByteArray start = file.peek(4096);
    if (start.startsWith("\xEF\xBB\xBF")) start.remove(0, 3);
    start = start.trimmed();
    if (start.startsWith("<?xpacket") || start.startsWith("<x:xmpmeta")) {
        const QByteArray packet = QString::fromUtf8(file.readAll()).toUtf8();
        if (packet.isEmpty()) return XmpValueMap();
        MetadataBlock* chain = metadataNewNode(kMetaXmp, packet.constData(), packet.size());
        XmpValueMap map;
        {
            XmpDocument document(chain);
            if (document.handle()) map = document.propertyMap();
            else if (error) *error = QStringLiteral("%1: the XMP packet does not parse").arg(path);
        }
        metadataFreeChain(&chain);
        return map;
    }
    XmpValueMap map;
    QXmlStreamReader reader(&file);
    while (!atEnd(reader)) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("xmp_template") &&
            reader.attributes().value(QLatin1String("version")) == QLatin1String("1.0"))
            readXmpTemplateFields(reader, map);
    }
    if (reader.hasError()) {
        if (error) *error = readerError(path, reader);
        return XmpValueMap();
    }
    const auto upper = map.find(QStringLiteral("dc.Subject"));
    if (upper != map.end()) {
        const QVariant value = *upper;
        map.erase(upper);
        map.insert(QStringLiteral("dc.subject"), value);
    }
    return map;
}

namespace {
QStringList asList(const QVariant& value) {
    if (value.type() == QVariant::StringList || value.type() == QVariant::List) return value.toStringList();
    const QString text = value.toString();
    return text.isEmpty() ? QStringList() : QStringList(text);
}

// The rating widget shows 0 for no rating.
bool emptyXmpValue(const QString& key, const QVariant& value) {
    if (key == QLatin1String("xmp.Rating")) return value.toString().isEmpty() || value.toString() == QLatin1String("0");
    return asList(value).isEmpty();
}

void uniteInto(QStringList& into, const QStringList& more) {
    for (const QString& item : more)
        if (!into.contains(item)) into.append(item);
}
}  // namespace

XmpValueMap mergeXmpTemplate(XmpValueMap current, const XmpValueMap& templateValues) {
    // The keywords are one list under whichever key holds them: the user's
    // come first, the template's are added.
    const QString keywordsKey = QStringLiteral("HierarchicalKeyword");
    static const char* const kKeywordKeys[] = {"HierarchicalKeyword", "lr.hierarchicalSubject", "dc.subject"};
    QStringList keywords, fromTemplate;
    for (const char* key : kKeywordKeys) {
        if (keywords.isEmpty()) keywords = asList(current.value(QLatin1String(key)));
        if (fromTemplate.isEmpty()) fromTemplate = asList(templateValues.value(QLatin1String(key)));
    }
    uniteInto(keywords, fromTemplate);
    for (auto it = templateValues.constBegin(); it != templateValues.constEnd(); ++it) {
        if (it.key() == keywordsKey || it.key() == QLatin1String("lr.hierarchicalSubject") ||
            it.key() == QLatin1String("dc.subject"))
            continue;
        const QVariant present = current.value(it.key());
        const bool lists = it->type() == QVariant::StringList || present.type() == QVariant::StringList;
        if (lists) {
            QStringList merged = asList(present);
            uniteInto(merged, asList(*it));
            current.insert(it.key(), merged);
        } else if (emptyXmpValue(it.key(), present)) {
            current.insert(it.key(), *it);
        }
    }
    bool stored = false;
    for (const char* key : kKeywordKeys) {
        if (!current.contains(QLatin1String(key))) continue;
        current.insert(QLatin1String(key), keywords);
        stored = true;
    }
    if (!stored && !keywords.isEmpty()) current.insert(keywordsKey, keywords);
    return current;
}
