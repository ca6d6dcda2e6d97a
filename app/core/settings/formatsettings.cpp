#include "app/core/settings/formatsettings.h"

#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"

#include "lib/core/format_table.h"

#include <algorithm>

#include <QStringList>

namespace {

using Row = SettingsRow<WriteOptions>;

// A format element: its keys are the write options whose rows name it (or
// the element of the format its writer takes settings from first), in the
// rows' order.
struct Element {
    const char* element;
    int knownId;  // -1: no format of its own ("formats_settings")
    const char* sharesWith;
};

// The elements the option rows name, in the order their first rows come;
// made once, from tables that never change.
const QList<Element>& elements() {
    static const QList<Element> made = [] {
        QList<Element> list;
        for (const Row& row : writeOptionRows()) {
            const char* name = row.presetElement;
            if (!name) continue;
            const bool seen = std::any_of(list.begin(), list.end(),
                                          [name](const Element& e) { return qstrcmp(e.element, name) == 0; });
            if (seen) continue;
            const int id = knownFormatOfName(name);
            const FormatDescriptor* format = knownFormatDescriptor(id);
            list.append({name, id, format ? format->settingsFrom : nullptr});
        }
        // A format whose writer takes another's settings, with no row of its
        // own ("rawe" of "raw"), has that one's element under its own name,
        // right after it.
        for (int id = 0; id < KnownFormatCount; ++id) {
            const FormatDescriptor* format = knownFormatDescriptor(id);
            const char* name = knownFormatShortName(id);
            if (!format || !format->settingsFrom ||
                std::any_of(list.begin(), list.end(), [name](const Element& e) { return qstrcmp(e.element, name) == 0; }))
                continue;
            const auto from = std::find_if(list.begin(), list.end(),
                                           [format](const Element& e) { return qstrcmp(e.element, format->settingsFrom) == 0; });
            if (from != list.end()) list.insert(from + 1, {name, id, format->settingsFrom});
        }
        return list;
    }();
    return made;
}

QList<const Row*> keysOf(const Element& e) {
    QList<const Row*> keys;
    for (const char* name : {e.sharesWith, e.element})
        if (name)
            for (const Row& row : writeOptionRows())
                if (row.presetElement && qstrcmp(row.presetElement, name) == 0) keys << &row;
    return keys;
}

void setParam(FormatSettingsParams& params, const char* key, const QVariant& value) {
    for (auto& p : params)
        if (p.first == key) {
            p.second = value;
            return;
        }
    params.append(qMakePair(QByteArray(key), value));
}

FormatSettingsEntry entryFor(const WriteOptions& o, const Element& element, const QString& name) {
    FormatSettingsEntry e;
    e.name = name;
    for (const Row* k : keysOf(element)) setParam(e.params, k->presetKey, settingsRowValue(*k, o));
    if (element.knownId == KnownJpegli) setParam(e.params, "useJPEGli", true);
    return e;
}

}  // namespace

// The formats whose saves take options a panel shows.
bool hasFormatSettings(int formatIndex) { return writePanelOf(formatIndex) >= 0; }

FormatSettingsEntry WriteOptions::formatSettingsFor(int formatIndex) const {
    if (formatIndex == -1) return FormatSettingsEntry();
    const char* shortName = formatShortName(formatIndex);
    const QString name = shortName ? QString::fromLatin1(shortName) : QString();
    for (const Element& element : elements())
        if (element.knownId >= 0 && isKnownFormat(formatIndex, element.knownId)) return entryFor(*this, element, name);
    FormatSettingsEntry e;
    e.name = name;
    return e;
}

QList<FormatSettingsEntry> WriteOptions::toFormatSettings() const {
    QList<FormatSettingsEntry> out;
    for (int i = 0; i < formatCount(); ++i)
        if (hasFormatSettings(i)) out.append(formatSettingsFor(i));
    // The keep switches' element comes last.
    for (const Element& e : elements())
        if (e.knownId < 0) out.append(entryFor(*this, e, QString::fromLatin1(e.element)));
    return out;
}

bool formatSettingKeys(const QString& elementName, QList<FormatSettingKey>* keys) {
    const QString element = elementName.toLower();
    for (const Element& e : elements()) {
        if (element != QLatin1String(e.element)) continue;
        const WriteOptions fresh;
        for (const Row* k : keysOf(e))
            keys->append({k->presetKey, std::holds_alternative<bool WriteOptions::*>(k->member),
                          std::holds_alternative<uint32_t WriteOptions::*>(k->member), k->min, k->max,
                          settingsRowValue(*k, fresh)});
        return true;
    }
    // A writer without settings of its own may still be named, with no keys.
    return formatIndexByName(element.toLatin1().constData()) >= 0;
}

QStringList formatSettingsElements() {
    QStringList names;
    for (const Element& e : elements()) names << QString::fromLatin1(e.element).toUpper();
    return names;
}

void WriteOptions::resetFormatSettings() {
    const WriteOptions fresh;
    for (const Element& e : elements())
        for (const Row* k : keysOf(e)) setSettingsRowValue(*k, *this, settingsRowValue(*k, fresh));
}

bool WriteOptions::applyFormatSettings(const QString& elementName, const FormatSettingsParams& params) {
    for (const Element& e : elements()) {
        if (elementName != QLatin1String(e.element)) continue;
        for (const Row* k : keysOf(e)) {
            // The output format itself selects jpegli: its element never switches the option.
            if (e.knownId == KnownJpegli && k->member == Row::Member(&WriteOptions::useJPEGli)) continue;
            for (const auto& p : params)
                if (p.first == k->presetKey) {
                    setSettingsRowValue(*k, *this, p.second);
                    break;
                }
        }
        return true;
    }
    return false;
}
