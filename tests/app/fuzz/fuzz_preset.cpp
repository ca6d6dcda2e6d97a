// Fuzz target over the preset reader: the input is a preset file (XML, or the
// older plain-text form). A preset read without a problem is written back as
// the window saves presets and read again: it must read without a problem,
// with the same actions, parameters, output settings and format settings.
#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/engine/scriptfile.h"
#include "app/engine/scriptvalue.h"
#include "tests/app/fuzz/app_fuzz.h"
#include "tests/lib/fuzz/fuzz_common.h"

namespace {

bool sameParams(const ActionParams& a, const ActionParams& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        const QVariant* other = b.find(a.keyAt(i).constData());
        if (!other || scriptValueText(a.valueAt(i)) != scriptValueText(*other)) return false;
    }
    return true;
}

bool sameFormats(const QList<FormatSettings>& a, const QList<FormatSettings>& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        // Written upper case, read by name in any case.
        if (a[i].name.compare(b[i].name, Qt::CaseInsensitive) != 0 || a[i].params.size() != b[i].params.size())
            return false;
        for (int k = 0; k < a[i].params.size(); ++k)
            if (a[i].params[k].first != b[i].params[k].first ||
                scriptValueText(a[i].params[k].second) != scriptValueText(b[i].params[k].second))
                return false;
    }
    return true;
}

PresetContent readBytes(const QByteArray& bytes, const char* name) {
    const std::string path =
        fuzzScratchFile(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), name);
    if (path.empty()) return PresetContent();
    return readPreset(QString::fromStdString(path), fuzzAppStart());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzAppStart();
    const PresetContent preset =
        readBytes(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)), "input.qvb");
    presetRefusalText(QStringLiteral("input.qvb"), preset.problems);
    if (!preset.problems.isEmpty()) return 0;

    QList<ScriptAction> actions;
    for (const ActionInstance& a : preset.actions)
        actions.append({actionScriptName(a.prototype->name()), a.params});
    QByteArray written;
    QBuffer buffer(&written);
    if (!writeScript(&buffer, preset.name, actions, preset.formats, preset.output, preset.options)) __builtin_trap();
    buffer.close();
    const PresetContent again = readBytes(written, "again.qvb");
    if (!again.problems.isEmpty() || again.actions.size() != preset.actions.size() ||
        !sameParams(again.output, preset.output) || !sameParams(again.options, preset.options) ||
        !sameFormats(again.formats, preset.formats))
        __builtin_trap();
    for (int i = 0; i < preset.actions.size(); ++i)
        if (again.actions[i].prototype != preset.actions[i].prototype ||
            !sameParams(again.actions[i].params, preset.actions[i].params))
            __builtin_trap();
    return 0;
}
