#pragma once
// The view settings of the input list (settings group "Browser"): kind filter,
// tooltips, sorting and the details-view column records.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <vector>

class QSettings;

// One details-view column: its placeholder id, a title chosen by the user, the
// title of a column without id (-1), the Exif tag or IPTC dataset, the XMP path.
struct ItemColumn {
    int32_t id = -1;
    QString title;
    QString text;
    int32_t tag = 0;
    QString xmpPath;
    int32_t width = 0;  // pixels; 0 when not given

    bool operator==(const ItemColumn& o) const {
        return id == o.id && title == o.title && text == o.text && tag == o.tag && xmpPath == o.xmpPath &&
               width == o.width;
    }
};

struct ItemViewSettings;

// Builds the column records from the stored texts ("columns", present or
// not) or, for settings of older versions, from the saved header state
// ("header"). The widget layer implements it and passes it to load: names
// resolve through the placeholder table and header states through the
// toolkit's header view.
using ColumnsReader = void (*)(ItemViewSettings* settings, bool hasColumns, const QStringList& columns,
                               const QByteArray& header);

struct ItemViewSettings {
    // Without a columns reader the columns are the defaults.
    void load(QSettings& store, ColumnsReader columns = nullptr);
    void save(QSettings& store) const;
    static QVector<ItemColumn> defaultColumns();
    // The 50 column ids of the details header that older versions saved, in
    // its logical section order; the input list shows this full set.
    static const QVector<int>& legacyColumnIds();

    int32_t viewAs = 1;  // view mode; the list and tree views read it
    int32_t filter = 4;
    int32_t customFilter = 65279;
    bool recognizeByExt = true;
    bool onTheFly = false;
    bool allowCustomOrder = true;
    bool sizeInBytes = false;
    bool useTooltips = true;
    QString tooltips = QStringLiteral("<b>{Filename}</b><br>{Modified Date}<br>{EXIF:Date taken}<br>{Size KB} KiB");
    bool showHiddenFiles = false;
    QStringList custom1Ext;
    QStringList custom2Ext;
    int32_t thumbnailFilter = 0xF2FF;
    int32_t sortColumn = 0;
    int32_t sortID = 2;
    int32_t sortOrder = 0;
    int32_t sortNameMethod = 0;
    bool mixFileFolder = false;
    bool folderAlphabeticalSorting = false;
    bool useFileDateWhenNoExif = false;
    QVector<ItemColumn> columns = defaultColumns();
};

template <class Record>
struct SettingsRow;
// The keys of group "Browser" with their members and defaults; the columns
// are read beside them.
const std::vector<SettingsRow<ItemViewSettings>>& itemViewSettingsRows();
