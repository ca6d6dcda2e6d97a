// The parameter tables of the turning, trimming, sizing, colour-mode, channel,
// field and metadata actions: each key, its kind, the range a preset may hold
// (at least what the panel lets a user pick, as far as the action takes it)
// and the value a new panel starts with.
#include "app/actions/paramtables.h"

#include <cstdint>

namespace {
constexpr double kIntMin = INT32_MIN, kIntMax = INT32_MAX;

const ActionParamRule kChangeColorDepth[] = {
    {"method", ParamKind::Integer, 0, 4, "3"},
    {"dither", ParamKind::Integer, -1, 65535, "-1"},
    {"ncompo", ParamKind::Integer, -1, 256, "-1"},
    {"alpha", ParamKind::Integer, 0, 255, "255"},
    {"replace_alpha", ParamKind::Switch, 0, 0, "false"},
    {"back_color", ParamKind::Colour, 0, 0, "#ffffff"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kResize[] = {
    {"mode", ParamKind::Integer, 0, 6, "0"},
    {"width", ParamKind::Number, 0, 99999, "800"},
    {"height", ParamKind::Number, 0, 99999, "600"},
    {"unit", ParamKind::Integer, 0, 4, "0"},
    // No area is no size: refused rather than failing every picture.
    {"sizeM", ParamKind::Number, 0.01, 99999, nullptr},
    {"ratio", ParamKind::Switch, 0, 0, "true"},
    {"orientation", ParamKind::Switch, 0, 0, "false"},
    {"enlarge", ParamKind::Integer, 0, 2, "0"},
    {"resample", ParamKind::Integer, 0, 10, "7"},
    {"gamma_correct", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kCrop[] = {
    {"method", ParamKind::Integer, 0, 1, "1"},
    {"value_1", ParamKind::Integer, kIntMin, kIntMax, "0"},
    {"value_2", ParamKind::Integer, kIntMin, kIntMax, "0"},
    {"value_3", ParamKind::Integer, kIntMin, kIntMax, "0"},
    {"value_4", ParamKind::Integer, kIntMin, kIntMax, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kCanvasResize[] = {
    {"mode", ParamKind::Integer, 0, 2, "0"},
    {"width", ParamKind::Integer, -99999, 99999, "800"},
    {"height", ParamKind::Integer, -99999, 99999, "600"},
    {"width2", ParamKind::Number, 0, 800, "100"},
    {"height2", ParamKind::Number, 0, 800, "100"},
    {"width3", ParamKind::Number, -99999, 99999, "1"},
    {"height3", ParamKind::Number, -99999, 99999, "1"},
    {"unit", ParamKind::Integer, 0, 4, "0"},
    {"relative", ParamKind::Switch, 0, 0, "false"},
    {"ratio", ParamKind::Switch, 0, 0, "true"},
    {"orientation", ParamKind::Switch, 0, 0, "false"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"colorFlag", ParamKind::Switch, 0, 0, "false"},
    {"colorAt", ParamKind::Integer, 0, 3, "0"},
    {"alpha", ParamKind::Integer, 0, 255, "255"},
    {"position", ParamKind::Integer, 0, 8, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSetDpi[] = {
    {"x", ParamKind::Integer, 0, 9999, "0"},
    {"y", ParamKind::Integer, 0, 9999, "0"},
    {"keep", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kMirror[] = {
    {"method", ParamKind::Integer, 0, 1, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kRotate[] = {
    {"byexif", ParamKind::Switch, 0, 0, "false"},
    {"angle", ParamKind::Number, -180, 180, "0"},
    {"smooth", ParamKind::Switch, 0, 0, "false"},
    {"crop", ParamKind::Switch, 0, 0, "false"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"orient", ParamKind::Integer, 0, 2, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kAutomaticCrop[] = {
    {"method", ParamKind::Integer, 0, 1, "1"},
    {"position", ParamKind::Integer, 0, 3, "0"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"tolerance", ParamKind::Integer, 0, 255, "0"},
    {"mode", ParamKind::Integer, 0, 1, "0"},
    {"edges", ParamKind::Integer, 0, 15, "15"},
    {"direction", ParamKind::Integer, 0, 3, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kAspectPad[] = {
    {"mode", ParamKind::Integer, 0, 1, "0"},
    {"color", ParamKind::Colour, 0, 0, "#000000"},
    {"ratio", ParamKind::Number, 0.1, 99.99, "0.1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kAutomaticDeskew[] = {
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"smooth", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kReplaceColor[] = {
    {"src_color", ParamKind::Colour, 0, 0, "#000000"},
    {"dst_color", ParamKind::Colour, 0, 0, "#ffffff"},
    // A distance between colours: 442 reaches from black to white.
    {"tolerance", ParamKind::Integer, 0, 442, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kTransparentColor[] = {
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"tolerance", ParamKind::Integer, 0, 442, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kExtractChannel[] = {
    {"channel", ParamKind::Integer, 0, 3, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kCleanMetadata[] = {
    {"flags", ParamKind::Integer, 0, 63, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kIccConvert[] = {
    {"input_profile", ParamKind::Text, 0, 0, ""},
    {"output_profile", ParamKind::Text, 0, 0, ""},
    {"rendering", ParamKind::Integer, 0, 3, "0"},
    {"ignore_embedded", ParamKind::Switch, 0, 0, "false"},
    {"black_compensation", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kIptcIimXmp[] = {
    {"keepKeywords", ParamKind::Switch, 0, 0, "true"},
    {"replace", ParamKind::Switch, 0, 0, "false"},
    {"mode", ParamKind::Integer, 0, 3, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kXmp[] = {
    {"keepKeywords", ParamKind::Switch, 0, 0, "false"},
    {"onlyEmpty", ParamKind::Switch, 0, 0, "false"},
    {"mode", ParamKind::Integer, 0, 1, "0"},
    {"dc_title", ParamKind::Text, 0, 0, nullptr},
    {"dc_creator", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_AuthorsPosition", ParamKind::Text, 0, 0, nullptr},
    {"dc_description", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_CaptionWriter", ParamKind::Text, 0, 0, nullptr},
    {"dc_rights", ParamKind::Text, 0, 0, nullptr},
    {"xmpRights_UsageTerms", ParamKind::Text, 0, 0, nullptr},
    {"xmpRights_WebStatement", ParamKind::Text, 0, 0, nullptr},
    {"dc_subject", ParamKind::TextList, 0, 0, nullptr},
    {"Iptc4xmpCore_Location", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_City", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_State", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_Country", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CountryCode", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_Credit", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_Source", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_Headline", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_Instructions", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_TransmissionReference", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_SubjectCode", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrExtadr", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrCity", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrRegion", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrPcode", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiAdrCtry", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiTelWork", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiEmailWork", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpCore_CreatorContactInfo__Iptc4xmpCore_CiUrlWork", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_PersonInImage", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_Sublocation", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_City", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_ProvinceState", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_CountryName", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_OrganisationInImageName", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_OrganisationInImageCode", ParamKind::Text, 0, 0, nullptr},
    {"Iptc4xmpExt_Event", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField1", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField2", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField3", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField4", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField5", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField6", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField7", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField8", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField9", ParamKind::Text, 0, 0, nullptr},
    {"fwc_CustomField10", ParamKind::Text, 0, 0, nullptr},
    {"xmpRights_Marked", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_Urgency", ParamKind::Text, 0, 0, nullptr},
    {"photoshop_DateCreated", ParamKind::Text, 0, 0, nullptr},
    {"xmp_Rating", ParamKind::Text, 0, 0, nullptr},
    {"HierarchicalKeyword", ParamKind::TextList, 0, 0, nullptr},
    {"lr_hierarchicalSubject", ParamKind::TextList, 0, 0, nullptr},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSwapColor[] = {
    {"method", ParamKind::Integer, 0, 4, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kRemoveAlphaChannel[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kClearTransparentPixels[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kDeInterlace[] = {
    {"eliminate", ParamKind::Integer, 0, 1, "0"},
    // Bit 2 asks for duplicated lines; without it the lines are interpolated.
    {"new_fields", ParamKind::Integer, 0, 2, "0", nullptr, "0,2"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSymmetry[] = {
    {"method", ParamKind::Integer, 0, 3, "0"},
    {"angle", ParamKind::Integer, 0, 180, "0"},
    {"sides", ParamKind::Integer, 2, 99, "2"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kOffset[] = {
    {"vert", ParamKind::Integer, -6000, 6000, "0"},
    {"horz", ParamKind::Integer, -6000, 6000, "0"},
    {"color", ParamKind::Colour, 0, 0, ""},
    {"method", ParamKind::Integer, 0, 2, "2"},
    {nullptr, ParamKind::Integer, 0, 0},
};
}  // namespace

const ActionParamTable* transformParamTables() {
    static const ActionParamTable tables[] = {
        {"Change color depth", kChangeColorDepth},
        {"Resize", kResize},
        {"Crop", kCrop},
        {"Canvas resize", kCanvasResize},
        {"Set DPI", kSetDpi},
        {"Mirror", kMirror},
        {"Rotate", kRotate},
        {"Automatic crop", kAutomaticCrop},
        {"Aspect Pad", kAspectPad},
        {"Automatic deskew", kAutomaticDeskew},
        {"Replace color", kReplaceColor},
        {"Transparent color", kTransparentColor},
        {"Extract channel", kExtractChannel},
        {"Clean metadata", kCleanMetadata},
        {"ICC convert", kIccConvert},
        {"IPTC-IIM/XMP", kIptcIimXmp},
        {"XMP", kXmp},
        {"Swap color", kSwapColor},
        {"Remove alpha channel", kRemoveAlphaChannel},
        {"Clear transparent pixels", kClearTransparentPixels},
        {"De-interlace", kDeInterlace},
        {"Symmetry", kSymmetry},
        {"Offset", kOffset},
        {nullptr, nullptr},
    };
    return tables;
}
