#pragma once
// The parameter tables of the metadata actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include <QByteArray>

#include "app/actions/actionparams.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kCleanMetadataParams[] = {
    {"flags", ParamKind::Integer, 0, 63, "0", nullptr, nullptr,
        "a sum of 1 comment, 2 Exif, 4 XMP, 8 Exif thumbnail, 16 IPTC, 32 ICC profile"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kIPTCIIMXMPParams[] = {
    {"keepKeywords", ParamKind::Switch, 0, 0, "true"},
    {"replace", ParamKind::Switch, 0, 0, "false"},
    {"mode", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 IPTC-IIM only, 1 IPTC-IIM and XMP updated or made, 2 XMP only, 3 XMP and IPTC-IIM updated or made"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kXMPParams[] = {
    {"keepKeywords", ParamKind::Switch, 0, 0, "false"},
    {"onlyEmpty", ParamKind::Switch, 0, 0, "false"},
    {"mode", ParamKind::Integer, 0, 1, "0", nullptr, nullptr,
        "0 XMP, 1 XMP and IPTC-IIM"},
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

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kCleanMetadataFlags = paramKey(kCleanMetadataParams, "flags");
inline constexpr ParamKey kIPTCIIMXMPKeepKeywords = paramKey(kIPTCIIMXMPParams, "keepKeywords");
inline constexpr ParamKey kIPTCIIMXMPReplace = paramKey(kIPTCIIMXMPParams, "replace");
inline constexpr ParamKey kIPTCIIMXMPMode = paramKey(kIPTCIIMXMPParams, "mode");
// The XMP action's options; its property keys follow the panel's form.
inline constexpr ParamKey kXMPKeepKeywords = paramKey(kXMPParams, "keepKeywords");
inline constexpr ParamKey kXMPOnlyEmpty = paramKey(kXMPParams, "onlyEmpty");
inline constexpr ParamKey kXMPMode = paramKey(kXMPParams, "mode");

// IPTC-IIM/XMP keeps each IIM field, besides its table's keys, under "id_N"
// with N its dataset number from 1 to 255: decimal, no sign, no leading zero.
inline constexpr char kIimFieldKeyPrefix[] = "id_";
inline QByteArray iimFieldKey(int dataset) { return kIimFieldKeyPrefix + QByteArray::number(dataset); }
// The dataset of the country code, which the panel edits apart.
inline constexpr int kIimCountryCodeDataset = 100;
