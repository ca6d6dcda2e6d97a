#pragma once
// The part of the details-view column catalogue that the thumbnail label lines
// read: a column's placeholder id, whether it is a file-name column or needs the
// image information, and its text for one item. The full catalogue can take
// over through setLabelColumnSource.
#include <QString>
#include <QVector>

struct TemplateData;

class LabelColumnSource {
public:
    virtual ~LabelColumnSource();
    virtual int placeholderId(int index) const = 0;
    virtual bool isFileName(int index) const = 0;
    virtual bool needsItemInfo(int index, const QVector<QString>& customTemplates) const = 0;
    // Mode 0: the name without extension ("..": unchanged); 1: the name; else empty.
    virtual QString fileNameText(int index, const QString& name) const = 0;
    virtual QString text(int index, const TemplateData& data, const QVector<QString>& customTemplates) const = 0;
};

// The source in use; the built-in one knows the file-name, file-fact, Exif date,
// custom and rating columns.
const LabelColumnSource& labelColumnSource();
// Null restores the built-in source; the caller keeps ownership.
void setLabelColumnSource(const LabelColumnSource* source);
