#pragma once
// The details-view column records of the view settings: read from their
// stored texts ("Camera=EXIF:Model", "Lens=exiftool:LensID") or rebuilt from
// the header state that older versions saved.
#include <QByteArray>
#include <QStringList>
#include <QVector>

#include "app/core/settings/itemviewsettings.h"

// A column of that placeholder id, with its XMP path or its tag.
ItemColumn columnOf(int id);
QVector<ItemColumn> parseColumnList(const QStringList& entries);
// Replaces the columns (when different) and, when the state names a sorted
// section, the sort column, id and order.
void columnsFromHeaderState(const QByteArray& state, ItemViewSettings* settings);
// The columns reader start-up hands to ItemViewSettings::load.
void readViewColumns(ItemViewSettings* settings, bool hasColumns, const QStringList& columns,
                     const QByteArray& header);
