#include "app/engine/scriptfile.h"

#include <QFile>
#include <QIODevice>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>

#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/engine/legacyscript.h"

namespace {
const QLatin1String kRoot("Tarvel_script");
const QLatin1String kVersion("1.0");

void writeAttributes(QXmlStreamWriter& w, const ActionParams& params) {
    for (int i = 0; i < params.size(); ++i)
        w.writeAttribute(QString::fromLatin1(params.keyAt(i)), scriptValueText(params.valueAt(i)));
}

void writeAttributes(QXmlStreamWriter& w, const FormatSettingsParams& params) {
    for (const auto& e : params) w.writeAttribute(QString::fromLatin1(e.first), scriptValueText(e.second));
}

// Find-or-append in the map's sorted order, values as they were read.
void mergeAttributes(ActionParams* out, const QMap<QString, QVariant>& attributes) {
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) out->valueRefByString(it.key()) = it.value();
}

void mergeAttributes(FormatSettingsParams* out, const QMap<QString, QVariant>& attributes) {
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QByteArray key = it.key().toLatin1();
        auto found = std::find_if(out->begin(), out->end(), [&key](const QPair<QByteArray, QVariant>& e) {
            return e.first == key;
        });
        if (found == out->end()) out->append({key, it.value()});
        else
            found->second = it.value();
    }
}

void readOutput(const ScriptElement& output, QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                ActionParams* optionsAttributes) {
    mergeAttributes(outputAttributes, output.attributes);
    for (const ScriptElement& child : output.children) {
        if (child.name == QLatin1String("Options")) {
            mergeAttributes(optionsAttributes, child.attributes);
        } else if (!child.name.isEmpty()) {
            FormatSettings entry;
            entry.name = child.name;
            mergeAttributes(&entry.params, child.attributes);
            formatSettings->append(entry);
        }
    }
}

// Scans the whole document for a root of the supported version; the last one
// found wins. *sawOther tells whether anything but start elements was met.
// A document too large or nested too deep is refused whole: *refused is set,
// no actions are returned and the out lists are emptied.
QList<ActionInstance> readXmlScript(QIODevice* device, QString* name, const QList<ProcessBase*>& catalogue,
                                    QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                    ActionParams* optionsAttributes, bool* sawOther, bool* refused,
                                    QStringList* problems, bool* xml = nullptr) {
    QList<ActionInstance> result;
    bool tooBig = !device->isSequential() && device->size() > kMaxScriptBytes;
    QXmlStreamReader reader(device);
    int depth = 0;
    bool sawElement = false;
    while (!tooBig && !reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (device->pos() > kMaxScriptBytes) tooBig = true;
        if (token == QXmlStreamReader::StartElement) {
            sawElement = true;
            if (reader.name() == kRoot && reader.attributes().value(QLatin1String("version")) == kVersion) {
                *name = reader.attributes().value(QLatin1String("name")).toString();
                bool ok = true;
                result = readScriptBody(reader, catalogue, formatSettings, outputAttributes, optionsAttributes, &ok,
                                        problems);
                if (!ok) tooBig = true;
            } else if (++depth > kMaxScriptDepth) {
                tooBig = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
        if (token != QXmlStreamReader::StartElement && token != QXmlStreamReader::StartDocument && sawOther)
            *sawOther = true;
    }
    // A document cut short or broken would run with part of its settings lost.
    if (reader.hasError() && !tooBig && problems && sawElement)
        problems->append(QStringLiteral("malformed XML at line %1: %2").arg(reader.lineNumber()).arg(reader.errorString()));
    if (tooBig) {
        result.clear();
        formatSettings->clear();
        *outputAttributes = ActionParams();
        *optionsAttributes = ActionParams();
    }
    if (refused) *refused = tooBig;
    if (xml) *xml = sawElement;
    return result;
}
}  // namespace

bool writeScript(QIODevice* device, const QString& name, const QList<ScriptAction>& actions,
                 const QList<FormatSettings>& formatSettings, const ActionParams& outputAttributes,
                 const ActionParams& optionsAttributes) {
    if (!device->isOpen() && !device->open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (!device->isWritable()) return false;
    QXmlStreamWriter w(device);
    w.setCodec("UTF-8");
    w.writeStartDocument(QStringLiteral("1.0"));
    w.writeStartElement(kRoot);
    w.writeAttribute(QStringLiteral("version"), kVersion);
    w.writeAttribute(QStringLiteral("name"), name);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    for (const ScriptAction& action : actions) {
        QString element = action.elementName;
        element.replace(QLatin1Char(' '), QLatin1Char('_'));
        w.writeStartElement(element);
        if (element == QLatin1String("XMP")) {
            for (int i = 0; i < action.params.size(); ++i) {
                QString key = QString::fromLatin1(action.params.keyAt(i));
                key.replace(QLatin1Char(' '), QLatin1Char('_'));
                w.writeStartElement(key);
                const QVariant& v = action.params.valueAt(i);
                // A list read back from a script is a variant list.
                if (v.type() == QVariant::StringList || v.type() == QVariant::List) {
                    for (const QString& item : v.toStringList()) w.writeTextElement(QStringLiteral("item"), item);
                } else {
                    w.writeCharacters(scriptValueText(v));
                }
                w.writeEndElement();
            }
        } else {
            writeAttributes(w, action.params);
        }
        w.writeEndElement();
    }
    w.writeStartElement(QStringLiteral("Output"));
    writeAttributes(w, outputAttributes);
    w.writeStartElement(QStringLiteral("Options"));
    writeAttributes(w, optionsAttributes);
    w.writeEndElement();
    for (const FormatSettings& f : formatSettings) {
        w.writeStartElement(f.name.toUpper());
        writeAttributes(w, f.params);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return !w.hasError();
}

QList<ActionInstance> readScriptFromDevice(QIODevice* device, QString* name, const QList<ProcessBase*>& catalogue,
                                           QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                           ActionParams* optionsAttributes) {
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) return {};
    if (!device->isReadable()) return {};
    return readXmlScript(device, name, catalogue, formatSettings, outputAttributes, optionsAttributes, nullptr,
                         nullptr, nullptr);
}

QString scriptBaseName(const QString& path) {
    QString base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) base.truncate(dot);
    return base;
}

QList<ActionInstance> loadScriptFile(const QString& path, QString* name, const QList<ProcessBase*>& catalogue,
                                     QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                     ActionParams* optionsAttributes, QStringList* problems) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    bool sawOther = false;
    bool refused = false;
    bool xml = false;
    QList<ActionInstance> result = readXmlScript(&file, name, catalogue, formatSettings, outputAttributes,
                                                 optionsAttributes, &sawOther, &refused, problems, &xml);
    file.close();
    if (sawOther && result.isEmpty() && !refused) {
        *name = scriptBaseName(path);
        // Only a file that is no XML at all is the older plain-text form.
        if (!xml) result = convertLegacyScript(path, catalogue, problems);
    }
    if (problems) {
        for (const ActionInstance& action : result) {
            const QString problem = action.prototype->paramProblem(action.params);
            if (!problem.isEmpty())
                problems->append(QStringLiteral("action \"%1\": %2").arg(QLatin1String(action.prototype->name()), problem));
        }
    }
    return result;
}

QList<ActionInstance> readScriptBody(QXmlStreamReader& reader, const QList<ProcessBase*>& catalogue,
                                     QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                     ActionParams* optionsAttributes, bool* ok, QStringList* problems) {
    *outputAttributes = ActionParams();
    *optionsAttributes = ActionParams();
    ScriptElement root;
    const bool read = readXmlElementTree(reader, &root);
    if (ok) *ok = read;
    if (!read) return {};
    QList<ActionInstance> actions;
    for (const ScriptElement& child : root.children) {
        if (child.name == QLatin1String("Output")) {
            readOutput(child, formatSettings, outputAttributes, optionsAttributes);
            continue;
        }
        ProcessBase* prototype = findActionByScriptName(catalogue, child.name);
        if (!prototype) {
            if (problems) problems->append(QStringLiteral("unknown action <%1>").arg(child.name));
            continue;
        }
        ActionInstance instance;
        instance.prototype = prototype;
        mergeAttributes(&instance.params, child.attributes);
        actions.append(instance);
    }
    return actions;
}

namespace {
ScriptElement openElement(const QXmlStreamReader& reader) {
    ScriptElement element;
    element.name = reader.name().toString();
    for (const QXmlStreamAttribute& a : reader.attributes())
        element.attributes.insert(a.name().toString(), a.value().toString());
    return element;
}

// The fields of an "XMP" element become its attributes.
void foldXmpFields(ScriptElement* element) {
    if (element->name != QLatin1String("XMP")) return;
    for (const ScriptElement& child : element->children) {
        if (!child.attributes.isEmpty())
            element->attributes.insert(child.name, child.attributes.value(QStringLiteral("list")));
        else
            element->attributes.insert(child.name, child.text);
    }
    element->children.clear();
}

// A finished element joins its parent: an "item" adds its text to the
// parent's "list" attribute, anything else becomes a child.
void closeElement(ScriptElement&& element, ScriptElement* parent) {
    foldXmpFields(&element);
    if (element.name != QLatin1String("item")) {
        parent->children.append(std::move(element));
        return;
    }
    auto it = parent->attributes.find(QStringLiteral("list"));
    if (it == parent->attributes.end()) {
        parent->attributes.insert(QStringLiteral("list"), element.text);
    } else {
        QVariantList list = it->type() == QVariant::List ? it->toList() : QVariantList{*it};
        list.append(element.text);
        *it = list;
    }
}
}  // namespace

// An explicit stack of open elements: the depth of a document never becomes
// the depth of the call stack.
bool readXmlElementTree(QXmlStreamReader& reader, ScriptElement* out) {
    QList<ScriptElement> open;
    open.append(openElement(reader));
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (open.size() >= kMaxScriptDepth) return false;
            open.append(openElement(reader));
        } else if (token == QXmlStreamReader::Characters) {
            if (!reader.isWhitespace()) open.last().text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            if (open.size() == 1) break;
            ScriptElement done = open.takeLast();
            closeElement(std::move(done), &open.last());
        }
    }
    // A document cut short closes what is still open, innermost first.
    while (open.size() > 1) {
        ScriptElement done = open.takeLast();
        closeElement(std::move(done), &open.last());
    }
    *out = open.takeLast();
    foldXmpFields(out);
    return true;
}
