/*
 * Loads and saves the options for reading and writing image formats, and holds the default set of
 * both. Read options have a hand-written row table; write options get theirs from the list in
 * writeoptionlist.inc, expanded once on first use. The same expansion records which panel controls
 * show an option and which formats each panel serves, so keys, controls and panel lookup cannot
 * drift apart. Load and save then walk the tables inside the group the caller names.
 */
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/writeoptionlist.h"

#include <cstring>

#include "lib/core/format_table.h"

#include <QSettings>
#include <QVariant>

namespace {

FormatOptions* g_defaultOptions = nullptr;

using R = ReadOptions;
using W = WriteOptions;
// A missing key reads as a fresh record's value, unless the row gives one.
constexpr SettingsForm plain = SettingsForm::Plain;
constexpr SettingsSave readOnly = SettingsSave::No;

// Fills the record from one group. Members with a row are overwritten even when their key is
// missing, by the row's default or the fresh record's value; members without a row keep what they
// had.
template <typename Record>
void loadOptions(const std::vector<SettingsRow<Record>>& rows, const QString& group, QSettings& store,
                 Record* record) {
    const Record fresh;
    store.beginGroup(group);
    readSettingsRows(store, rows, *record, &fresh);
    store.endGroup();
}

template <typename Record>
void saveOptions(const std::vector<SettingsRow<Record>>& rows, const QString& group, QSettings& store,
                 const Record& record) {
    store.beginGroup(group);
    writeSettingsRows(store, rows, record);
    store.endGroup();
}
}  // namespace

// Row order is free to change, but the key strings are the stored names. Rows marked readOnly are
// loaded and never written by save.
const std::vector<SettingsRow<ReadOptions>>& readOptionRows() {
    static const std::vector<SettingsRow<R>> rows = {
        {"useEmbeddedThumb", &R::useEmbeddedThumb},
        {"useOrgIfSmaller", &R::useOrgIfSmaller},
        {"useHighQuality", &R::useHighQuality},
        {"useSharpen", &R::useSharpen},
        {"sharpen", &R::sharpen},
        {"useGamma", &R::useGamma},
        {"gamma", &R::gamma},
        {"noReadError", &R::noReadError},
        {"useEXIFRotation", &R::useEXIFRotation},
        {"useEXIFDpi", &R::useEXIFDpi},
        {"composeWithTrans", &R::composeWithTrans},
        {"composeWithAlpha", &R::composeWithAlpha},
        {"useICCProfile", &R::useICCProfile},
        {"ICCIntent", &R::ICCIntent},
        {"ICCBPC", &R::ICCBPC},
        {"ICCProfile", &R::ICCProfile},
        {"useSystemICC", &R::useSystemICC},
        {"ICCRGBDefault", &R::ICCRGBDefault},
        {"ICCRGBDefaultProfile", &R::ICCRGBDefaultProfile},
        {"ICCCMYKDefault", &R::ICCCMYKDefault},
        {"ICCCMYKDefaultProfile", &R::ICCCMYKDefaultProfile},
        {"RAWViewingFlag", &R::RAWViewingFlag},
        {"RAWFlag", &R::RAWFlag},
        {"RAWAutoBalance", &R::RAWAutoBalance},
        {"RAWCameraBalance", &R::RAWCameraBalance},
        {"RAWAutoBrightness", &R::RAWAutoBrightness},
        {"RAWColorMatrix", &R::RAWColorMatrix},
        {"RAWsRGB", &R::RAWsRGB},
        {"RAWUseLibRaw", &R::RAWUseLibRaw},
        {"PCDBase", &R::PCDBase},
        {"GrobBpp", &R::GrobBpp},
        {"DjVuMaxDpi", &R::DjVuMaxDpi},
        {"WMFHighRes", &R::WMFHighRes},
        {"PDFDpi", &R::PDFDpi},
        {"PDFPageSize", &R::PDFPageSize},
        {"PDFCIE", &R::PDFCIE},
        {"ICOIn32bits", &R::ICOIn32bits},
        {"PDDPage", &R::PDDPage},
        {"EXRGamma", &R::EXRGamma},
        {"HDRGamma", &R::HDRGamma},
        {"DPXInRGB", &R::DPXInRGB},
        {"PSDFixAlpha", &R::PSDFixAlpha},
        {"FITSMode", &R::FITSMode},
        {"GIFFullLoading", &R::GIFFullLoading, {}, plain, readOnly},
        {"JPEGDithering", &R::JPEGDithering, {}, plain, readOnly},
        {"JPEGDCT", &R::JPEGDCT},
        {"YUVWidth", &R::YUVWidth},
        {"YUVHeight", &R::YUVHeight},
        {"YUVOffset", &R::YUVOffset},
        {"RAWBpp", &R::RAWBpp},
        {"RAWWidth", &R::RAWWidth},
        {"RAWHeight", &R::RAWHeight},
        {"RAWOffset", &R::RAWOffset},
        {"channelOrder", &R::channelOrder},
        {"channelType", &R::channelType},
        {"byteOrder", &R::byteOrder},
        {"videoFrameP", &R::videoFrameP},
        // A store without the key keeps alpha, unlike a fresh record.
        {"useAlpha", &R::useAlpha, true},
    };
    return rows;
}

void ReadOptions::load(const QString& group, QSettings& store) {
    loadOptions(readOptionRows(), group, store, this);
    // Thumbnail sharpening and gamma start off in every session; their amounts stay.
    useSharpen = false;
    // Reset after the table has been read, because the rows for both switches would otherwise
    // bring back a stored true.
    useGamma = false;
}

void ReadOptions::save(const QString& group, QSettings& store) const {
    saveOptions(readOptionRows(), group, store, *this);
}

namespace {

// The known format and those whose writers take their settings from it.
KnownFormatSet panelAndSharers(int panel) {
    // Starts with the panel's own format and adds each format whose settingsFrom equals the
    // panel's short name. Links are followed one step only: a format that names a sharer is not
    // included. Without a short name the loop does not run and the set holds the panel alone.
    KnownFormatSet set = knownFormatSet({panel});
    const char* name = knownFormatShortName(panel);
    for (int id = 0; id < KnownFormatCount && name; ++id) {
        const FormatDescriptor* d = knownFormatDescriptor(id);
        if (d && d->settingsFrom && std::strcmp(d->settingsFrom, name) == 0) set |= knownFormatSet({id});
    }
    return set;
}

// The keys and the panel controls, made from the option list.
struct WriteSchema {
    std::vector<SettingsRow<W>> rows;
    // Keeps the member and not the address of its row, since rows may move its elements while it
    // is still growing.
    std::vector<std::pair<WriteOptionControl, SettingsRow<W>::Member>> controls;
    std::vector<std::pair<int, KnownFormatSet>> panelFormats;  // the formats each panel's options are saved for

    // Takes one entry of the option list. A keyless option gets no row, so it is neither loaded
    // nor saved, but any controls it names are still recorded.
    template <typename T>
    void add(const char* key, T W::*member, bool keyed, const char* element, const char* presetKey, double min,
             double max, KnownFormatSet saves, std::initializer_list<WriteOptionControl> shown) {
        if (keyed) {
            SettingsRow<W> row{key, member};
            row.min = min;
            row.max = max;
            row.presetElement = element;
            row.presetKey = presetKey;
            rows.push_back(row);
        }
        for (const WriteOptionControl& control : shown) {
            // One option may be shown on several panels, and each control adds its own entry to
            // both lists.
            controls.emplace_back(control, member);
            // An option every save carries is shown for the panel's own
            // format and those that take their settings from it.
            panelFormats.emplace_back(control.panel,
                                      saves != knownFormatSet({EveryFormat}) ? saves : panelAndSharers(control.panel));
        }
    }
};

// Built on first call and constant afterwards, so references into it stay valid. The builder must
// not call writeOptionRows or writeOptionControls, which would re-enter this static while it is
// being initialised.
const WriteSchema& writeSchema() {
    static const WriteSchema schema = [] {
        WriteSchema s;
#define KEYED true
#define KEYLESS false
#define PRESET(element, key, min, max) element, key, min, max
#define NO_PRESET nullptr, nullptr, 0, 0
// Begins with an operator so that several can follow one another: an entry with two SAVE parts
// becomes KnownFormatSet(0) | first | second. With NO_SAVE the set stays 0, which matches no
// format in writePanelOf.
#define SAVE(how, field, ...) | knownFormatSet({__VA_ARGS__})
#define NO_SAVE
// The control macros end in a comma, so an entry can string several together inside the braces of
// the initializer list.
#define CONTROL(panel, name) {panel, WriteControlKind::Value, 0, {name}},
#define RADIOS(panel, otherwise, ...) {panel, WriteControlKind::Radios, otherwise, {__VA_ARGS__}},
#define CHECKED_AT_ZERO(panel, name) {panel, WriteControlKind::CheckedAtZero, 0, {name}},
#define LOSSLESS_AT_TOP(panel, lossless, lossy, spin) \
    {panel, WriteControlKind::LosslessAtTop, 0, {lossless, lossy, spin}},
#define NO_CONTROL
// The key is the member's name turned into text, so renaming a member in the list also renames its
// stored key. The type and fresh arguments are not used in this expansion.
#define WRITE_OPTION(type, name, fresh, keyed, preset, saves, shown) \
    s.add(#name, &W::name, keyed, preset, KnownFormatSet(0) saves, {shown});
#include "app/core/settings/writeoptionlist.inc"
#undef WRITE_OPTION
#undef NO_CONTROL
#undef LOSSLESS_AT_TOP
#undef CHECKED_AT_ZERO
#undef RADIOS
#undef CONTROL
#undef NO_SAVE
#undef SAVE
#undef NO_PRESET
#undef PRESET
#undef KEYLESS
#undef KEYED
        return s;
    }();
    return schema;
}

}  // namespace

const std::vector<SettingsRow<WriteOptions>>& writeOptionRows() { return writeSchema().rows; }

// Pairs each recorded control with the row of its member. This is a second pass because the rows
// are complete only once writeSchema has returned.
const std::vector<WriteOptionShown>& writeOptionControls() {
    static const std::vector<WriteOptionShown> shown = [] {
        std::vector<WriteOptionShown> out;
        for (const auto& c : writeSchema().controls) {
            out.push_back({c.first, settingsRowOf(writeOptionRows(), c.second)});
            Q_ASSERT(out.back().option);  // a panel shows only keyed options: their rows give the range
        }
        return out;
    }();
    return shown;
}

// Gives a set holding the first known format that matches the index, or the empty set when none
// does.
KnownFormatSet knownFormatSetOf(int formatIndex) {
    for (int id = 0; id < KnownFormatCount; ++id)
        if (isKnownFormat(formatIndex, id)) return knownFormatSet({id});
    return 0;
}

// Finds the panel that edits the options of a format. Entries are tried in option-list order, so
// the first panel wins if several serve the format. An unknown index gives the set 0, every test
// below is then 0, and the result is -1.
int writePanelOf(int formatIndex) {
    const KnownFormatSet format = knownFormatSetOf(formatIndex);
    for (const auto& [panel, formats] : writeSchema().panelFormats)
        if (formats & format) return panel;
    return -1;
}

void WriteOptions::load(const QString& group, QSettings& store) {
    loadOptions(writeOptionRows(), group, store, this);
}

void WriteOptions::save(const QString& group, QSettings& store) const {
    saveOptions(writeOptionRows(), group, store, *this);
}

// Created on first use and shared by all callers. There is no lock, so the first call must not run
// on two threads at once.
FormatOptions& defaultFormatOptions() {
    if (!g_defaultOptions) g_defaultOptions = new FormatOptions;
    return *g_defaultOptions;
}

void destroyDefaultFormatOptions() {
    delete g_defaultOptions;
    // Clearing the pointer lets a later defaultFormatOptions call build a new record with fresh
    // values. References handed out before the delete are dead and must not be used again.
    g_defaultOptions = nullptr;
}
