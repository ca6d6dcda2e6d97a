#pragma once
// The panels of the metadata actions: IPTC-IIM/XMP with one editor per
// dataset, XMP around the XMP editor, ICC convert and Clean metadata. None
// reports its edits: the batch and the preview read them when they start.
#include <QMap>
#include <QPoint>

#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconverticc.h"
#include "ui_dlgconvertcleanmeta.h"
#include "ui_dlgconvertiptc.h"
#include "ui_dlgconvertxmp.h"

class IptcEditBase;

// The placeholder name of a dataset (or of the placeholder -id for a
// negative id); empty when it has none.
QString iptcFieldName(int id);

// Keys "id_<dataset>" for every non-empty field, "keepKeywords", "replace"
// and "mode".
class DlgConvertIptc : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertIptc(const PanelSettings& settings, QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    void addFieldEditor(IptcEditBase* editor, int dataset);
    void insertIntoField(int dataset, const QString& text);
    IptcEditBase* editor(int dataset) const { return editors.value(dataset); }

public slots:
    // Modes writing XMP first show only the fields that XMP has.
    void updateFieldVisibility(int mode);
    // Replaces every field by a chosen IPTC template.
    void loadTemplate();
    void showFieldMenu(int dataset, QPoint pt);

private:
    QMap<int, IptcEditBase*> editors;
    PanelSettings panelSettings;

public:
    Ui_DlgConvertIptc ui;
};

// One key per non-empty XMP value: the property path with "." written "_"
// and "/" written "__"; a rating without stars writes no key.
class DlgConvertXMP : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertXMP(const PanelSettings& settings = PanelSettings(), QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertXMP ui;
};

// Key "flags": 1 comment, 2 Exif, 4 XMP, 8 Exif thumbnail, 16 IPTC, 32 ICC profile.
class DlgConvertCleanMeta : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertCleanMeta(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertCleanMetaClass ui;
};

// Keys "input_profile", "output_profile" (empty for sRGB), "rendering",
// "ignore_embedded" and "black_compensation".
class DlgConvertICC : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertICC(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertICCClass ui;

private:
    void chooseProfile(QLineEdit* edit);
};

void registerMetadataPanels(const PanelSettings& settings);
