#include "app/engine/scriptfile.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "app/engine/convertcodes.h"
#include "app/engine/legacyconvert.h"
#include "app/core/files/inputfile.h"
#include "app/engine/scriptoptions.h"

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

// A key left out means what the action's table says it means, in the window
// and headless alike.
void completeActions(QList<ActionInstance>* actions) {
    for (ActionInstance& action : *actions)
        completeActionParams(action.prototype->name(), action.prototype->paramRules(), &action.params);
}

// The action list's own keys are switches like any other.
const ActionParamRule kListStateRules[] = {
    {kActionActiveKey, ParamKind::Switch, 0, 0},
    {kActionCollapseKey, ParamKind::Switch, 0, 0},
    {nullptr, ParamKind::Integer, 0, 0},
};

// Why a document was refused whole.
enum class Refusal { None, TooLarge, TooDeep, Entities };

QString refusalText(Refusal refusal) {
    switch (refusal) {
    case Refusal::TooLarge: return QStringLiteral("larger than %1 bytes").arg(kMaxScriptBytes);
    case Refusal::TooDeep: return QStringLiteral("nesting deeper than %1 levels").arg(kMaxScriptDepth);
    case Refusal::Entities: return QStringLiteral("entity declarations are not accepted");
    case Refusal::None: break;
    }
    return QString();
}

struct XmlReadState {
    bool sawOther = false;  // anything but start elements was met
    bool xml = false;       // at least one element
    bool root = false;      // a root of the supported version
    bool expectXml = false; // set by the caller: the text claims to be XML
    bool malformed = false;
    Refusal refusal = Refusal::None;
};

// Scans the whole document for a root of the supported version; the last one
// found wins. A document too large, nested too deep or declaring entities is
// refused whole: no actions are returned and the out lists are emptied.
QList<ActionInstance> readXmlScript(QIODevice* device, QString* name, const QList<ProcessBase*>& catalogue,
                                    QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                    ActionParams* optionsAttributes, XmlReadState* state, QStringList* problems) {
    QList<ActionInstance> result;
    Refusal refusal = !device->isSequential() && device->size() > kMaxScriptBytes ? Refusal::TooLarge : Refusal::None;
    QXmlStreamReader reader(device);
    int depth = 0;
    while (refusal == Refusal::None && !reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (device->pos() > kMaxScriptBytes) refusal = Refusal::TooLarge;
        if (token == QXmlStreamReader::StartElement) {
            state->xml = true;
            if (reader.name() == kRoot && reader.attributes().value(QLatin1String("version")) == kVersion) {
                state->root = true;
                *name = reader.attributes().value(QLatin1String("name")).toString();
                bool ok = true;
                result = readScriptBody(reader, catalogue, formatSettings, outputAttributes, optionsAttributes, &ok,
                                        problems);
                if (!ok) refusal = Refusal::TooDeep;
            } else if (++depth > kMaxScriptDepth) {
                refusal = Refusal::TooDeep;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::DTD && !reader.entityDeclarations().isEmpty()) {
            // Entities can multiply a small file into an enormous document.
            refusal = Refusal::Entities;
        }
        if (token != QXmlStreamReader::StartElement && token != QXmlStreamReader::StartDocument)
            state->sawOther = true;
    }
    // A document cut short or broken would run with part of its settings lost.
    state->malformed = reader.hasError() && refusal == Refusal::None;
    if (state->malformed && problems && (state->xml || state->expectXml))
        problems->append(QStringLiteral("malformed XML at line %1, column %2: %3")
                             .arg(reader.lineNumber())
                             .arg(reader.columnNumber())
                             .arg(reader.errorString()));
    if (refusal != Refusal::None) {
        result.clear();
        formatSettings->clear();
        *outputAttributes = ActionParams();
        *optionsAttributes = ActionParams();
        if (problems) problems->append(refusalText(refusal));
    }
    state->refusal = refusal;
    return result;
}

// The offset of the first byte that breaks UTF-8, or -1.
qint64 firstNonUtf8Byte(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qint64 n = bytes.size();
    qint64 i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int more = 0;
        unsigned int low = 0x80, high = 0xbf;  // allowed range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;  // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return i;
        }
        if (i + more >= n) return i;
        if (p[i + 1] < low || p[i + 1] > high) return i;
        for (int k = 2; k <= more; ++k)
            if ((p[i + k] & 0xc0) != 0x80) return i;
        i += more + 1;
    }
    return -1;
}

// No action or output element takes nearly as many.
constexpr int kMaxScriptAttributes = 1024;

// The most attributes one tag of an XML text has ('=' outside quoted values).
// The XML reader compares each attribute of an element with every one before
// it, so a tag with a great many would take time by the square of their number.
int mostAttributes(const QByteArray& bytes) {
    int most = 0, count = 0;
    bool inTag = false;
    char quote = 0;
    for (const char c : bytes) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (!inTag) {
            inTag = c == '<';
            count = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            most = std::max(most, ++count);
        } else if (c == '>') {
            inTag = false;
        }
    }
    return most;
}

// What makes a file's bytes no script before any parsing: emptiness, binary
// data, or an XML document that is not UTF-8. *xmlForm tells which form the
// text claims to be.
QString scriptBytesProblem(const QByteArray& bytes, bool* xmlForm) {
    *xmlForm = false;
    if (bytes.trimmed().isEmpty()) return QStringLiteral("empty file");
    // UTF-16 and UTF-32 documents announce themselves; the XML reader decodes them.
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff")) {
        *xmlForm = true;
        return QString();
    }
    const int start = bytes.startsWith("\xef\xbb\xbf") ? 3 : 0;
    int first = start;
    while (first < bytes.size() && std::isspace(static_cast<unsigned char>(bytes.at(first)))) ++first;
    if (first < bytes.size() && bytes.at(first) == '<') {
        *xmlForm = true;
        const qint64 bad = firstNonUtf8Byte(bytes);
        if (bad >= 0) return QStringLiteral("not UTF-8 at byte %1").arg(bad);
        if (mostAttributes(bytes) > kMaxScriptAttributes)
            return QStringLiteral("an element with more than %1 attributes").arg(kMaxScriptAttributes);
        return QString();
    }
    // The plain-text form is 8-bit text: control bytes mean another kind of
    // file. DOS editors ended text with Ctrl-Z (0x1a), which stays allowed.
    for (int i = start; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes.at(i));
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1a)
            return QStringLiteral("not a script: binary data (byte 0x%1 at %2)")
                .arg(c, 2, 16, QLatin1Char('0'))
                .arg(i);
    }
    return QString();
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
    XmlReadState state;
    QList<ActionInstance> actions =
        readXmlScript(device, name, catalogue, formatSettings, outputAttributes, optionsAttributes, &state, nullptr);
    completeActions(&actions);
    return actions;
}

QString scriptBaseName(const QString& path) {
    QString base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) base.truncate(dot);
    return base;
}

namespace {
// The file's bytes, one more than the limit at most. Read in pieces:
// QIODevice::read with the limit would allocate all of it for a script of
// a few hundred bytes.
QByteArray readScriptBytes(QFile& file) {
    QByteArray bytes;
    if (!file.isSequential()) bytes.reserve(int(qMin(file.size(), kMaxScriptBytes) + 1));
    char piece[65536];
    while (bytes.size() <= kMaxScriptBytes) {
        const qint64 n = file.read(piece, qMin<qint64>(sizeof piece, kMaxScriptBytes + 1 - bytes.size()));
        if (n <= 0) break;
        bytes.append(piece, int(n));
    }
    return bytes;
}
}  // namespace

QList<ActionInstance> loadScriptFile(const QString& path, QString* name, const QList<ProcessBase*>& catalogue,
                                     QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                     ActionParams* optionsAttributes, QStringList* problems, QStringList* notes) {
    QFile file;
    QString unusable;
    if (!openRegularFile(path, &file, &unusable)) {
        if (problems) problems->append(QStringLiteral("cannot be opened: %1").arg(unusable));
        return {};
    }
    const bool sized = !file.isSequential() && file.size() > kMaxScriptBytes;
    QByteArray bytes = sized ? QByteArray() : readScriptBytes(file);
    file.close();
    if (sized || bytes.size() > kMaxScriptBytes) {
        formatSettings->clear();
        *outputAttributes = ActionParams();
        *optionsAttributes = ActionParams();
        if (problems) problems->append(refusalText(Refusal::TooLarge));
        return {};
    }
    bool xmlForm = false;
    const QString bytesProblem = scriptBytesProblem(bytes, &xmlForm);
    if (!bytesProblem.isEmpty()) {
        if (problems) problems->append(bytesProblem);
        return {};
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    XmlReadState state;
    state.expectXml = xmlForm;
    QList<ActionInstance> result = readXmlScript(&buffer, name, catalogue, formatSettings, outputAttributes,
                                                 optionsAttributes, &state, problems);
    if (state.sawOther && result.isEmpty() && state.refusal == Refusal::None) {
        *name = scriptBaseName(path);
        // Only a file that is no XML at all is the older plain-text form.
        if (!state.xml && !xmlForm) {
            QStringList passedOver;
            result = convertLegacyScript(path, catalogue, &passedOver);
            if (result.isEmpty() && problems)
                problems->append(QStringLiteral("neither XML nor a plain-text script with a known command") +
                                 (passedOver.isEmpty() ? QString()
                                                       : QStringLiteral(": ") + passedOver.first() +
                                                             QStringLiteral(" is no command")));
            else if (notes)
                for (const QString& word : qAsConst(passedOver))
                    // A script's bytes never start a line of the report.
                    *notes << escapeControls(QStringLiteral("%1 of %2 is no command: passed over").arg(word, path));
        }
    }
    if (problems && xmlForm && !state.root && !state.malformed && state.refusal == Refusal::None)
        problems->append(QStringLiteral("no <%1 version=\"%2\"> element").arg(kRoot, kVersion));
    // Checked as the action will take them, left-out keys at their table
    // values: a check of one key against another then sees what will run.
    completeActions(&result);
    if (problems) {
        for (const ActionInstance& action : result) {
            QString problem = action.prototype->keyProblem(action.params);
            if (problem.isEmpty()) problem = paramRuleProblem(kListStateRules, action.params);
            if (problem.isEmpty()) problem = action.prototype->paramProblem(action.params);
            // Read from a plain-text script, say; the preset it is saved as could not hold it.
            if (problem.isEmpty()) problem = unwritableTextProblem(action.params);
            if (!problem.isEmpty())
                problems->append(QStringLiteral("action \"%1\": %2").arg(QLatin1String(action.prototype->name()), problem));
        }
    }
    return result;
}

PresetContent readPreset(const QString& path, const QList<ProcessBase*>& catalogue) {
    PresetContent preset;
    preset.actions = loadScriptFile(path, &preset.name, catalogue, &preset.formats, &preset.output, &preset.options,
                                    &preset.problems, &preset.notes);
    preset.problems << scriptOutputProblems(preset.formats, preset.output, preset.options);
    if (preset.actions.isEmpty() && preset.output.isEmpty() && preset.problems.isEmpty())
        preset.problems << QStringLiteral("it names no action and no output");
    // A key left out means its table's value in both doors, never what a
    // window or the settings happen to hold.
    completeActionParams("Output", presetOutputRules(), &preset.output);
    completeActionParams("Options", presetOptionsRules(), &preset.options);
    return preset;
}

QString presetRefusalText(const QString& path, const QStringList& problems) {
    QString text = QStringLiteral("Script can't be used: %1 \n").arg(path);
    for (const QString& problem : problems) text += QStringLiteral("  %1\n").arg(problem);
    return text;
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
        // The attribute lets go of the list first, so that appending does not
        // copy it: a long list would cost by the square of its length.
        *it = QVariant();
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
