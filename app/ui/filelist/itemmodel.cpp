/*
 * Keeps the input files in two lists: m_items owns the entries, and m_rows holds the ones shown,
 * in view order. Files enter through addFiles, setFiles or setFilesUtf8, which drop duplicates,
 * and then pass the kind filter and the sort on their way to the rows. A background loader fills
 * in thumbnails and metadata; it finds an entry by its stamp, so a result for a deleted entry is
 * dropped. Methods that delete or replace entries stop the loader before they do so. Two byte
 * totals are kept along the way, and when one passes its limit, data far from the visible rows is
 * freed and queued for loading again.
 */
#include "app/ui/filelist/itemmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QLocale>
#include <QSet>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <cmath>
#include <cstdio>

#include "app/core/settings/browsersettings.h"
#include "app/core/files/filesize.h"
#include "app/core/files/folderinputs.h"
#include "app/core/files/iteminfo.h"
#include "app/metadata/descriptionfile.h"
#include "app/metadata/placeholders.h"
#include "app/metadata/templateinfocache.h"
#include "app/platform/fileidentity.h"
#include "app/ui/filelist/thumbloader.h"

namespace {

// Shared by the models of the process, so two entries do not get the same stamp even across lists.
// It starts at 1 because 0 is the value of an entry that has not been stamped.
std::atomic<quint64> g_nextStamp{1};

// An invalid date gives empty text, so a missing Exif date leaves its cell blank.
QString dateTimeText(const QDateTime& date) {
    if (!date.isValid()) return QString();
    const QLocale locale;
    return locale.toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(date.time(), QLocale::LongFormat);
}

// The flag picks the translation context, "ItemModel" or "Info". It must agree with the context
// named in the table's QT_TRANSLATE_NOOP, because Qt looks texts up by context and source text
// together.
struct Title {
    int id;
    const char* text;
    bool itemModelContext;
};

// Column ids with a fixed title. An id that is not listed gets its title from placeholderLabel, so
// a metadata column needs no row here.
const Title kTitles[] = {
    {-3, QT_TRANSLATE_NOOP("ItemModel", "Info"), true},
    {-2, QT_TRANSLATE_NOOP("ItemModel", "No."), true},
    {2, QT_TRANSLATE_NOOP("ItemModel", "Name"), true},
    {5, QT_TRANSLATE_NOOP("Info", "Path"), false},
    {8, QT_TRANSLATE_NOOP("ItemModel", "Created date"), true},
    {9, QT_TRANSLATE_NOOP("ItemModel", "Modified date"), true},
    {12, QT_TRANSLATE_NOOP("ItemModel", "Size"), true},
    {13, QT_TRANSLATE_NOOP("Info", "Annotation"), false},
    {18, QT_TRANSLATE_NOOP("Info", "Check"), false},
    {19, QT_TRANSLATE_NOOP("Info", "Rating"), false},
    {20, QT_TRANSLATE_NOOP("Info", "Colour label"), false},
    {23, QT_TRANSLATE_NOOP("Info", "Categories"), false},
    {25, QT_TRANSLATE_NOOP("Info", "Width"), false},
    {26, QT_TRANSLATE_NOOP("Info", "Height"), false},
    {28, QT_TRANSLATE_NOOP("Info", "Comment"), false},
    {29, QT_TRANSLATE_NOOP("Info", "Ratio"), false},
    {52, QT_TRANSLATE_NOOP("Info", "Properties"), false},
    {53, QT_TRANSLATE_NOOP("Info", "Print size"), false},
    {54, QT_TRANSLATE_NOOP("ItemModel", "Type"), true},
    {55, QT_TRANSLATE_NOOP("Info", "DPI"), false},
    {56, QT_TRANSLATE_NOOP("Info", "Extension"), false},
    {58, QT_TRANSLATE_NOOP("Info", "Bits"), false},
    {73, QT_TRANSLATE_NOOP("ItemModel", "EXIF Date Modified"), true},
    {89, QT_TRANSLATE_NOOP("ItemModel", "EXIF Date Taken"), true},
};

}  // namespace

// ---- texts ----

int printResolution(const ImageInfo& info, bool vertical) {
    // Both values must be positive, or 72 stands in for both: 300 x 0 counts as 72 x 72. The
    // result is therefore above zero, and printSizeText can divide by it.
    if (info.info.xDpi <= 0 || info.info.yDpi <= 0) return 72;
    return vertical ? info.info.yDpi : info.info.xDpi;
}

// Unit 0 gives inches, 2 millimetres and other values centimetres. 3000 pixels at 300 dpi are
// 10.00 inches; in tenths of a millimetre (3000 * 254 + 150) / 300 = 2540, shown as 254.0 mm or
// 25.40 cm.
QString printSizeText(const ImageInfo& info, int unit) {
    const int64_t xRes = printResolution(info, false), yRes = printResolution(info, true);
    const int64_t w = info.info.width, h = info.info.height;
    if (unit == 0)
        return QStringLiteral("%1x%2 %3")
            .arg(double(w) / double(xRes), 0, 'f', 2)
            .arg(double(h) / double(yRes), 0, 'f', 2)
            .arg(QCoreApplication::translate("Misc", "inches"));
    // Tenths of a millimetre in 64-bit integers, rounded.
    const int64_t tw = (w * 254 + xRes / 2) / xRes;
    const int64_t th = (h * 254 + yRes / 2) / yRes;
    if (unit == 2)
        return QStringLiteral("%1x%2 %3")
            .arg(double(tw) / 10.0, 0, 'f', 1)
            .arg(double(th) / 10.0, 0, 'f', 1)
            .arg(QCoreApplication::translate("Misc", "mm"));
    return QStringLiteral("%1x%2 %3")
        .arg(double(tw) / 100.0, 0, 'f', 2)
        .arg(double(th) / 100.0, 0, 'f', 2)
        .arg(QCoreApplication::translate("Misc", "cm"));
}

// Known ratios are tested by cross-multiplying whole numbers, so they match exactly or not at all:
// 1500 x 1000 is 3:2 because 2 * 1500 = 3 * 1000. Other sizes show the quotient with two
// significant digits, so 1920 x 1080 gives 1.8. The 64-bit copies keep the products from
// overflowing.
QString ratioText(int width, int height) {
    const int64_t W = width, H = height;
    if (W == 2 * H) return QStringLiteral("2:1");
    if (2 * W == H) return QStringLiteral("1:2");
    if (2 * W == 3 * H) return QStringLiteral("3:2");
    if (3 * W == 2 * H) return QStringLiteral("2:3");
    if (3 * W == 4 * H) return QStringLiteral("4:3");
    if (4 * W == 3 * H) return QStringLiteral("3:4");
    if (4 * W == 5 * H) return QStringLiteral("5:4");
    if (5 * W == 4 * H) return QStringLiteral("4:5");
    // No ratio for a height of 0 (0 x 0 matches "2:1" above, so it never gets here).
    if (H == 0) return QString();
    return QString::number(double(W) / double(H), 'g', 2);
}

// Turns degrees into signed degrees, minutes and seconds. 12.51 is 45036 seconds: 12 whole degrees
// take 43200, 30 minutes take 1800, and 36.00 seconds remain, so the text is +12° 30' 36.00".
// Non-finite values and exactly 0 give empty text.
QString positionText(double degrees) {
    if (!std::isfinite(degrees)) return QString();
    const double s = degrees * 3600.0;
    if (s == 0) return QString();
    const double a = std::fabs(s);
    // Whole seconds decide the degrees and minutes; the seconds shown are taken from the unrounded
    // value, so the fraction survives.
    const int64_t whole = int64_t(a);
    const int64_t deg = whole / 3600;
    const int64_t minutes = (whole - deg * 3600) / 60;
    const double seconds = a - double(deg * 3600 + minutes * 60);
    return QStringLiteral("%1%2\u00b0 %3' %4\"")
        .arg(s < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(deg)
        .arg(minutes)
        .arg(seconds, 0, 'f', 2);
}

// Up to 23 bits the number of colours is shown, so 8 bits give 256; 24 to 47 bits show 16M, and
// from 48 bits on the depth itself follows a "#". The lower bound of 0 keeps a negative depth from
// becoming an invalid shift.
QString propertiesText(int width, int height, int bpp) {
    if (bpp >= 48) return QStringLiteral("%1x%2,#%3").arg(width).arg(height).arg(bpp);
    if (bpp < 24) return QStringLiteral("%1x%2,%3").arg(width).arg(height).arg(qint64(1) << qMax(bpp, 0));
    return QStringLiteral("%1x%2,16M").arg(width).arg(height);
}

// Turns texts such as "1/200" into 0.005 so that exposure-like values sort by size. An empty text
// counts as 1e30 when ascending and as 0 when descending, which puts it behind positive values in
// both directions. A zero or unreadable denominator skips the division, and toFloat then answers 0
// for the text.
float fractionValue(const QString& text, bool descending) {
    if (text.isEmpty() && !descending) return 1e30f;
    const int slash = text.indexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString after = text.mid(slash + 1);
        if (!after.isEmpty() && after != QLatin1String("0") && after.toInt() != 0)
            return float(text.left(slash).toInt()) / float(after.toInt());
    }
    return text.toFloat();
}

// ---- model ----

ItemModel::ItemModel(QObject* parent, ItemViewSettings* viewSettings) : QAbstractItemModel(parent) {
    BrowserSettings& browser = BrowserSettings::instance();
    // Without settings of its own the model points at the browser's shared ones. setKindFilter,
    // setSortOrder and moveItemsTo write through this pointer, so their changes are then seen by
    // whoever else uses those settings.
    m_view = viewSettings ? viewSettings : &browser.viewSettings;
    m_thumbs = &browser.thumbSettings;
    m_recognizeByExt = browser.viewSettings.recognizeByExt;

    ItemModelManager* manager = ItemModelManager::instance();
    manager->add(this);
    connect(this, &ItemModel::itemRenamed, manager, &ItemModelManager::onItemRenamed);
    connect(this, &ItemModel::fileRemoved, manager, &ItemModelManager::onFileRemoved);
    connect(this, &ItemModel::dbDataChanged, manager, &ItemModelManager::onDbDataChanged);
    connect(this, &ItemModel::fileChanged, manager, &ItemModelManager::onFileChanged);

    m_loader = new ThumbLoader(
        this,
        [this](quint64 stamp, int* row) -> ItemData* {
            // The stamp, not a pointer, says which entry a result belongs to: deleteItem takes the
            // stamp out of m_live, so a late result finds nothing here.
            ItemData* item = m_live.value(stamp, nullptr);
            if (!item) return nullptr;
            // The row the loader remembers is only a hint. If sorting or removal moved the entry,
            // its row is searched again; -1 means the entry is alive but not shown.
            if (*row < 0 || *row >= m_rows.size() || m_rows[*row] != item) *row = m_rows.indexOf(item);
            return item;
        },
        [this](ItemData* item, qint64 thumbDelta, qint64 metaDelta) { onResultApplied(item, thumbDelta, metaDelta); });
    connect(m_loader, &ThumbLoader::loaded, this, &ItemModel::onThumbThreadUpdated);
    connect(m_loader->thread(), &ThumbLoaderThread::loadFinished, this, &ItemModel::onThumbThreadFinished);

    m_templateCache = std::make_unique<TemplateInfoCache>();
    m_kindMask = kindMaskOf(m_view->filter, m_view->customFilter);
    m_rows = kindFilteredItems();
    sortItems(true);
    beginResetModel();
    endResetModel();
    startBackgroundWork();
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &ItemModel::onTimerStartThread);
    m_changeTimer.setSingleShot(true);
    m_changeTimer.setInterval(200);
    connect(&m_changeTimer, &QTimer::timeout, this, &ItemModel::onChangeTimer);
}

void ItemModel::setReadOptions(const ReadOptions* options) { m_loader->thread()->setReadOptions(options); }

ItemModel::~ItemModel() {
    ItemModelManager* manager = ItemModelManager::instance();
    // The manager outlives the model, so the signals are cut before the model is taken out of its
    // list.
    disconnect(this, nullptr, manager, nullptr);
    manager->remove(this);
    m_startTimer.stop();
    // The loader thread ends before any entry goes.
    m_loader->thread()->shutdown();
    // Runs while the file watcher still exists: it is a child object, which QObject destroys only
    // after this body, and deleteItem calls it.
    deleteAllItems();
}

// Translates the filter choice into KindMask bits. The pairs add folders to one kind: 129 is
// folders plus images (128 + 1), 132 folders plus video, 130 folders plus audio and 160 folders
// plus archives. 4096 and 8192 select checked and unchecked entries. The default takes the
// parent-entry bit (0x100) from the custom filter, so that entry shows only if the user's mask has
// it.
uint32_t ItemModel::kindMaskOf(int filter, int customFilter) {
    switch (filter) {
    case 0: return 1;
    case 1: return 4;
    case 2: return 2;
    case 3: return 32;
    case 4: return uint32_t(customFilter);
    case 6: return 4096;
    case 7: return 129;
    case 8: return 132;
    case 9: return 130;
    case 10: return 160;
    case 11: return 8192;
    default: return (uint32_t(customFilter) & 0x100) | 0xF2FF;
    }
}

QModelIndex ItemModel::index(int row, int column, const QModelIndex&) const {
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= columnCount()) return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ItemModel::parent(const QModelIndex&) const { return QModelIndex(); }

int ItemModel::rowCount(const QModelIndex& parent) const {
    // A flat list: entries have no children (the model tester asks).
    if (parent.isValid()) return 0;
    return m_rows.size();
}

int ItemModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_view->columns.size();
}

// Only the invisible root, whose row and column are both -1, has children, and only while rows are
// shown.
bool ItemModel::hasChildren(const QModelIndex& parent) const {
    return parent.row() == -1 && parent.column() == -1 && !m_rows.isEmpty();
}

// Answers -1 for a section outside the columns, which the callers compare like an ordinary id and
// so match no known column.
int ItemModel::columnId(int section) const {
    return section >= 0 && section < m_view->columns.size() ? m_view->columns[section].id : -1;
}

QString ItemModel::columnTitle(int id) {
    for (const Title& t : kTitles)
        if (t.id == id)
            return t.itemModelContext ? QCoreApplication::translate("ItemModel", t.text)
                                      : QCoreApplication::translate("Info", t.text);
    return placeholderLabel(id);
}

// Ids with special handling are answered in the switch, and the ranges below it catch the rest.
// The order matters: 68, 69, 73, 89, 99, 139 and 141 lie inside the Exif range and 158 and 160
// inside the IPTC range, so testing the ranges first would bypass their formatting.
QVariant ItemModel::displayText(ItemData* item, int row, const ItemColumn& column) const {
    const int id = column.id;
    switch (id) {
    case -3: return QVariant();
    case -2: return row;
    case 2: return item->fileName();
    case 5: return item->folderPath();
    case 8: return dateTimeText(item->created());
    case 9: return dateTimeText(item->lastModified());
    case 12: {
        const qint64 size = item->itemInfo()->size();
        if (size == 0) return QString();
        if (m_view->sizeInBytes) return QLocale().toString(size) + QLatin1Char(' ');
        return fileSizeText(size);
    }
    case 13: return item->comment;
    case 18: return QString();
    case 19: return item->hasRating() ? QString::number(item->rating()) : QString();
    case 20:
        return item->hasColorLabel() ? BrowserSettings::instance().colorLabelName(item->colorLabel()) : QString();
    case 23: return item->categoriesText();
    case 25: return item->hasImageInfo() ? QVariant(item->imageInfo().info.width) : QVariant(QString());
    case 26: return item->hasImageInfo() ? QVariant(item->imageInfo().info.height) : QVariant(QString());
    case 28: return item->imageComment();
    case 29:
        if (!item->hasImageInfo()) return QVariant();
        return ratioText(item->imageInfo().info.width, item->imageInfo().info.height);
    case 52: {
        int w = 0, h = 0, b = 0;
        return item->imageSize(&w, &h, &b) ? propertiesText(w, h, b) : QString();
    }
    case 53: return item->hasImageInfo() ? printSizeText(item->imageInfo(), m_printSizeUnit) : QString();
    case 54: return item->typeName();
    case 55: return item->hasImageInfo() ? QVariant(printResolution(item->imageInfo(), false)) : QVariant(QString());
    case 56: return item->suffix();
    case 58:
        if (!item->hasImageInfo()) return QString();
        // Only valid 1 means image information; a media record has no bit depth and shows 0.
        return item->imageInfo().valid == 1 ? int(item->imageInfo().info.bits) : 0;
    case 73: return item->hasExif() ? dateTimeText(item->exifDateModified()) : QString();
    case 89: return item->hasExif() ? dateTimeText(item->exifDateTaken()) : QString();
    case 68: return item->cameraMaker();
    case 69: return item->cameraModel();
    case 99: {
        const int iso = item->isoSpeed();
        return iso != 0 ? QVariant(iso) : QVariant(QString());
    }
    case 139: return positionText(item->gpsLatitude());
    case 141: return positionText(item->gpsLongitude());
    case 158: return item->iptcKeywords().join(QLatin1Char(','));
    case 160: return item->iptcSupplementalCategories().join(QLatin1Char(','));
    default: break;
    }
    // The id only chooses the metadata kind here. Which value is read comes from the column
    // itself: its tag for Exif and IPTC, its path for XMP.
    if (id >= 68 && id <= 153) return item->exifText(column.tag);
    if (id >= 154 && id <= 181) return item->iptcText(column.tag);
    if (id >= 204 && id <= 247) return item->xmpText(column.xmpPath);
    return QVariant();
}

// Gives numbers and dates in their own type, because as text "10" would sort before "9". Columns
// without a case here sort by what they display. Entries without image information count as 0 for
// width, height and area.
QVariant ItemModel::sortValue(ItemData* item, int row, const ItemColumn& column) const {
    const bool info = item->hasImageInfo();
    switch (column.id) {
    case 8: return item->created();
    case 9: return item->lastModified();
    case 12: return item->itemInfo() ? item->itemInfo()->size() : qint64(0);
    case 18: return item->isChecked();
    case 19: return item->rating();
    case 20: return item->colorLabel();
    case 25: return info ? item->imageInfo().info.width : 0;
    case 26: return info ? item->imageInfo().info.height : 0;
    // Properties sort by pixel area. The first factor is widened before multiplying: 50000 x 50000
    // is 2,500,000,000, which no longer fits a 32-bit int.
    case 52: return info ? qint64(item->imageInfo().info.width) * item->imageInfo().info.height : qint64(0);
    case 73: return item->exifDateModified();
    case 89: return item->exifDateTaken();
    default: return displayText(item, row, column);
    }
}

QVariant ItemModel::data(const QModelIndex& index, int role) const {
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_rows.size()) return QVariant();
    ItemData* item = m_rows[row];
    const int id = columnId(index.column());
    switch (role) {
    case ItemDataRole: return QVariant::fromValue(static_cast<void*>(item));
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (!m_thumbs->useFormatColor) return QVariant();
        // The check column takes the format's background but keeps the view's own foreground
        // colour.
        if (role == Qt::ForegroundRole && id == 18) return QVariant();
        QColor background, text;
        // Without image information the index is -1, which leaves the suffix as the remaining hint
        // for the colours.
        const int formatIndex = item->imageInfo().valid == 1 ? item->imageInfo().info.formatIndex : -1;
        formatColorsOf(-1, item->suffix(), formatIndex, &background, &text, *m_thumbs);
        const QColor& colour = role == Qt::BackgroundRole ? background : text;
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::EditRole: return item->fileName();
    case Qt::ToolTipRole: {
        if (!m_view->useTooltips) return QString();
        // The cache is handed over only when XMP is enabled for templates; otherwise the tooltip
        // is built with a null context.
        void* context = BrowserSettings::instance().templateXMP ? m_templateCache.get() : nullptr;
        QString text = item->toolTip(row, m_rows.size(), m_view->tooltips, context);
        text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        // Qt shows a tooltip as rich text when it finds a known tag. The empty bold pair supplies
        // one even when the text had no line break to turn into a tag.
        return text + QLatin1String("<b></b>");
    }
    // 130 is Qt::AlignRight plus Qt::AlignVCenter (2 + 128), so that sizes line up at their last
    // digit.
    case Qt::TextAlignmentRole: return id == 12 ? QVariant(130) : QVariant();
    case Qt::CheckStateRole: return id == 18 ? QVariant(item->isChecked() ? 2 : 0) : QVariant();
    case ItemFolderRole: return item->folderPath();
    case ItemSortRole:
        if (index.column() >= m_view->columns.size()) return QVariant();
        return sortValue(item, row, m_view->columns[index.column()]);
    case Qt::DisplayRole:
        if (index.column() >= m_view->columns.size()) return QVariant();
        return displayText(item, row, m_view->columns[index.column()]);
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(item->icon(&m_iconProvider)) : QVariant();
    default: return QVariant();
    }
}

// Takes two kinds of edit: the check mark in column id 18, wherever that column stands, and a new
// file name in the first column.
bool ItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) return false;
    if (role == Qt::CheckStateRole && columnId(index.column()) == 18) {
        // Only Qt::Checked (2) checks the entry; partially checked (1) counts as unchecked.
        m_rows[index.row()]->setChecked(value.toInt() == 2);
        return true;
    }
    if (role != Qt::EditRole || index.column() != 0) return false;
    // A typed name: line breaks dropped, outer blanks trimmed; characters that
    // would name another folder or a pattern are refused.
    QString name = value.toString();
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    name = name.trimmed();
    static const QString refused = QStringLiteral(":/*?");
    for (QChar c : refused)
        if (name.contains(c)) return false;
    ItemData* item = m_rows[index.row()];
    // An unchanged name counts as success without touching the disk or restarting the loader.
    if (name == item->fileName()) return true;
    // The loader copied the old path; it starts again with the new one.
    stopBackgroundWork();
    const bool renamed = item->rename(name);
    startBackgroundWork();
    // The loader is already running again at this point, so a refused rename leaves the list
    // working as before.
    if (!renamed) return false;
    refreshItem(index.row());
    emit itemRenamed(index.row(), item->filePath());
    return true;
}

QVariant ItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const int id = columnId(section);
    switch (role) {
    case Qt::DisplayRole: {
        if (section < 0 || section >= m_view->columns.size()) return QString();
        const ItemColumn& column = m_view->columns[section];
        // A title set by the user wins. A column with id -1 has no shared title and shows its own
        // text instead.
        if (!column.title.isEmpty()) return column.title;
        return id == -1 ? column.text : columnTitle(id);
    }
    case Qt::TextAlignmentRole:
        if (id == 12) return 2;
        return QAbstractItemModel::headerData(section, orientation, role);
    // The four date columns start with 1, Qt::DescendingOrder, so the first click on such a header
    // puts the newest files on top.
    case Qt::InitialSortOrderRole: return (id == 8 || id == 9 || id == 73 || id == 89) ? 1 : 0;
    default: return QAbstractItemModel::headerData(section, orientation, role);
    }
}

Qt::ItemFlags ItemModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the empty area of the view. Drops are allowed there, and
    // moveItemsTo reads such a target as the end of the list.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    if (index.row() >= m_rows.size()) {
        std::printf("BUG!!!!!!!!!! (ItemModel :: flags)\n");
        std::fflush(stdout);
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == 0) {
        result |= Qt::ItemIsDragEnabled | Qt::ItemIsEditable;
        // Only a folder accepts a drop onto itself.
        if (m_rows[index.row()]->isFolder()) result |= Qt::ItemIsDropEnabled;
    }
    const int id = columnId(index.column());
    if (id == 18) result |= Qt::ItemIsUserCheckable;
    if (id == 19 || id == 20) result |= Qt::ItemIsEditable;
    return result;
}

Qt::DropActions ItemModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

// ---- the list ----

ItemData* ItemModel::newItem(const QString& path) {
    auto* item = new ItemData(QFileInfo(path));
    item->loadStamp = g_nextStamp++;
    m_live.insert(item->loadStamp, item);
    const QString watched = item->filePath();
    // Watches are counted per path, so the path is added to the watcher only for its first entry.
    // The watcher itself is created with the first file.
    if (m_watched[watched]++ == 0) {
        if (!m_watcher) {
            m_watcher = new QFileSystemWatcher(this);
            connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &ItemModel::onWatchedFileChanged);
        }
        m_watcher->addPath(watched);
    }
    return item;
}

// Frees an entry and takes its thumbnail and metadata bytes out of the totals while they can still
// be asked for. It leaves m_items and m_rows alone: the caller must remove the pointer from both.
void ItemModel::deleteItem(ItemData* item) {
    const QString watched = item->filePath();
    const auto at = m_watched.find(watched);
    if (at != m_watched.end() && --at.value() <= 0) {
        m_watched.erase(at);
        if (m_watcher) m_watcher->removePath(watched);
    }
    m_live.remove(item->loadStamp);
    m_thumbBytes -= item->thumbnailBytes();
    m_metaBytes -= item->metadataBytes();
    delete item;
}

// Sends no model signals, so a caller with attached views must have a reset open, as setItems
// does.
void ItemModel::deleteAllItems() {
    for (ItemData* item : m_items) deleteItem(item);
    m_items.clear();
    m_rows.clear();
}

// Keeps the order of m_items and applies the kind mask alone. The search text is applied by
// applyFilter, which starts from this result.
QVector<ItemData*> ItemModel::kindFilteredItems() const {
    QVector<ItemData*> rows;
    rows.reserve(m_items.size());
    for (ItemData* item : m_items)
        if (item->accepts(m_kindMask, m_recognizeByExt, *m_view)) rows.append(item);
    return rows;
}

namespace {

// One file is one entry, however it is reached: two spellings ("a//b.png",
// "a/./b.png", relative), a link to it or a hard link are one file to the
// batch too. A path that cannot be looked at counts by its spelling.
QString listKey(const QString& path) {
    const QString file = sameFileKey(path);
    return file.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : file;
}

}  // namespace

ItemData* ItemModel::newListedItem(const QString& path, DescriptIonFile* comments) {
    // A path given relative to the working folder (a command-line argument)
    // is listed where it is now: the batch changes the working folder.
    const QFileInfo info(path);
    ItemData* item = newItem(!path.isEmpty() && info.isRelative() ? info.absoluteFilePath() : path);
    item->comment = comments->comment(item->filePath());
    item->updateLabelTexts(*m_thumbs);
    return item;
}

void ItemModel::addFolderFiles(const QString& folder, QVector<ItemData*>* items, DescriptIonFile* comments,
                               QSet<QString>* seen) {
    // What a folder holds for the batch is decided once for every door.
    for (const QString& path : scanFolderForImages(folder, true)) {
        // The set is shared with the files named directly, so a file given both by itself and
        // through its folder is listed once.
        const QString key = listKey(path);
        if (seen->contains(key)) continue;
        seen->insert(key);
        items->append(newListedItem(path, comments));
    }
}

// A position of -1 means no particular place, and the sort flag and current order decide. Other
// values insert the files after that row: with position 2, two new files take rows 3 and 4.
void ItemModel::addFiles(const QStringList& files, int position, bool sort, bool recursive) {
    stopBackgroundWork();
    beginResetModel();
    DescriptIonFile comments;
    QSet<QString> seen;
    seen.reserve(m_items.size() + files.size());
    // Entries already in the list count as seen, including those hidden by a filter, so adding a
    // file again changes nothing.
    for (ItemData* item : m_items) seen.insert(listKey(item->filePath()));
    QVector<ItemData*> added;
    added.reserve(files.size());
    for (const QString& path : files) {
        const QFileInfo info(path);
        // A folder is replaced by its files only when recursive is set; otherwise it becomes an
        // entry itself. A path that is neither file nor folder is skipped.
        if (info.isDir() && recursive) {
            addFolderFiles(path, &added, &comments, &seen);
        } else if (info.isFile() || info.isDir()) {
            const QString key = listKey(path);
            if (seen.contains(key)) continue;
            seen.insert(key);
            added.append(newListedItem(path, &comments));
        }
    }
    m_items += added;
    const bool keepOrder = m_view->sortColumn == -998 || m_view->sortColumn == -999;
    if (position == -1 && sort && keepOrder) {
        // An unsorted or hand-made order is kept: the new entries go after it.
        for (ItemData* item : added)
            if (item->accepts(m_kindMask, m_recognizeByExt, *m_view)) m_rows.append(item);
    } else if (position == -1 && sort) {
        m_rows = kindFilteredItems();
        sortItems(false);
    } else if (position == -1) {
        // Without sorting, the new entries go to the end as given and skip the kind test.
        m_rows += added;
    } else {
        // Inserted rows skip the kind test and the filter: the user put them there.
        int at = qBound(0, position + 1, m_rows.size());
        // The index moves on with each insertion, which keeps the files in the order they were
        // passed.
        for (ItemData* item : added) m_rows.insert(at++, item);
    }
    endResetModel();
    startBackgroundWork();
}

void ItemModel::resetSource(int mode, const QString& folder) {
    stopBackgroundWork();
    setMode(mode);
    m_folder = folder;
}

// Drops what belonged to the old source: cached template information, the rating and label filters
// (-1) and the search text. The kind filter stays in force.
void ItemModel::setMode(int mode) {
    m_mode = mode;
    m_templateCache = std::make_unique<TemplateInfoCache>();
    m_ratingFilter = -1;
    m_labelFilter = -1;
    m_searchText.clear();
}

// Takes ownership of the entries and deletes the previous ones. They must come from newItem, since
// the loader reaches them by their stamp.
void ItemModel::setItems(QVector<ItemData*> items) {
    stopBackgroundWork();
    beginResetModel();
    deleteAllItems();
    m_items = std::move(items);
    m_rows = kindFilteredItems();
    sortItems(false);
    endResetModel();
    // A delayed start for callers that do nothing further. setFiles and setFilesUtf8 start the
    // loader themselves right afterwards, which also cancels this timer.
    m_startTimer.start(4000);
}

void ItemModel::setFiles(const QString& folder, const QStringList& files) {
    resetSource(2, folder);
    DescriptIonFile comments;
    QSet<QString> seen;
    QVector<ItemData*> items;
    items.reserve(files.size());
    for (QString path : files) {
        // With a trailing slash QFileInfo would report an empty file name for a folder. The length
        // test keeps the root "/" itself intact.
        if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        const QString key = listKey(path);
        if (seen.contains(key)) continue;
        seen.insert(key);
        items.append(newListedItem(path, &comments));
    }
    setItems(std::move(items));
    emit folderChanged(folder);
    startBackgroundWork();
}

// Takes the names as raw bytes and decodes them as UTF-8 before they are compared and listed.
void ItemModel::setFilesUtf8(const QString& folder, const QList<QByteArray>& files) {
    resetSource(2, folder);
    DescriptIonFile comments;
    QSet<QString> seen;
    QVector<ItemData*> items;
    items.reserve(files.size());
    for (const QByteArray& bytes : files) {
        const QString path = QString::fromUtf8(bytes);
        const QString key = listKey(path);
        if (seen.contains(key)) continue;
        seen.insert(key);
        items.append(newListedItem(path, &comments));
    }
    setItems(std::move(items));
    emit folderChanged(folder);
    startBackgroundWork();
}

bool ItemModel::removeItems(const QModelIndexList& indexes) {
    if (indexes.isEmpty()) return false;
    stopBackgroundWork();
    QVector<int> rows;
    // A selected row brings one index per column, so only column 0 is counted. Indexes of another
    // model are ignored, because their row numbers mean nothing here.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.column() == 0 && index.model() == this) rows.append(index.row());
    // Descending and once each: a row removed twice would take its successor with it.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (row < 0 || row >= m_rows.size()) continue;
        ItemData* item = m_rows[row];
        const int at = m_items.indexOf(item);
        if (at < 0) continue;
        // Sent while the entry is still in the list, so a receiver can look it up.
        emit itemRemoved(item->filePath());
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        m_items.remove(at);
        deleteItem(item);
        endRemoveRows();
    }
    startBackgroundWork();
    return true;
}

// Works only in mode 2, the one setFiles and setFilesUtf8 set. A path that is not shown gives an
// invalid index, which removeItems passes over.
void ItemModel::removeFile(const QString& path) {
    if (m_mode != 2) return;
    removeItems({indexOfFile(path)});
}

// Deletes the entries that are not shown, whether the kind filter or the search hid them, and
// clears the search. The set makes the test per entry quick, where searching m_rows each time
// would grow with the square of the list.
void ItemModel::removeUnfiltered() {
    stopBackgroundWork();
    m_searchText.clear();
    beginResetModel();
    const QSet<ItemData*> shown(m_rows.begin(), m_rows.end());
    QVector<ItemData*> keep;
    keep.reserve(m_rows.size());
    for (ItemData* item : m_items) {
        if (shown.contains(item))
            keep.append(item);
        else
            deleteItem(item);
    }
    m_items = std::move(keep);
    // The rows still hold kept entries only, so applyFilter can read them. It gets false because
    // the reset is already open.
    applyFilter(false);
    endResetModel();
    startBackgroundWork();
    emit filterChanged(m_searchText);
}

void ItemModel::removeFiltered() {
    stopBackgroundWork();
    m_searchText.clear();
    beginResetModel();
    const QSet<ItemData*> shown(m_rows.begin(), m_rows.end());
    // Must come before the deletions: applyFilter walks m_rows to mark the entries shown before,
    // and at that point the pointers would lead to freed entries.
    m_rows.clear();
    QVector<ItemData*> keep;
    keep.reserve(m_items.size());
    for (ItemData* item : m_items) {
        if (shown.contains(item))
            deleteItem(item);
        else
            keep.append(item);
    }
    m_items = std::move(keep);
    applyFilter(false);
    endResetModel();
    startBackgroundWork();
    emit filterChanged(m_searchText);
}

void ItemModel::setKindFilter(int filter) {
    stopBackgroundWork();
    m_view->filter = filter;
    // Worked out again here because kindFilteredItems reads the stored mask, not the filter
    // number.
    m_kindMask = kindMaskOf(filter, m_view->customFilter);
    beginResetModel();
    m_rows = kindFilteredItems();
    sortItems(true);
    endResetModel();
    startBackgroundWork();
}

QModelIndex ItemModel::indexOfFile(const QString& path) const {
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows[row]->filePath() == path) return index(row, 0);
    return QModelIndex();
}

// A text without a slash is compared with file names, otherwise with full paths. Several folders
// may hold the same name; the first shown row wins.
int ItemModel::rowOfFile(const QString& text) const {
    const bool byName = !text.contains(QLatin1Char('/'));
    for (int row = 0; row < m_rows.size(); ++row)
        if ((byName ? m_rows[row]->fileName() : m_rows[row]->filePath()) == text) return row;
    return -1;
}

// Brings a hidden entry into view by appending it as the last row, past filter and sort order.
// Answers -1 when the file is not in the list at all.
int ItemModel::showFile(const QString& path) {
    const int row = rowOfFile(path);
    if (row >= 0) return row;
    for (ItemData* item : m_items) {
        if (item->filePath() != path) continue;
        const int last = m_rows.size();
        beginInsertRows(QModelIndex(), last, last);
        m_rows.append(item);
        endInsertRows();
        return last;
    }
    return -1;
}

QModelIndex ItemModel::lastColumnIndex(int row) const { return index(row, qMax(columnCount() - 1, 0)); }

void ItemModel::refreshItem(int row) {
    if (row >= 0 && row < m_rows.size()) emit dataChanged(index(row, 0), lastColumnIndex(row));
}

void ItemModel::refreshAll() {
    if (!m_rows.isEmpty()) emit dataChanged(index(0, 0), lastColumnIndex(m_rows.size() - 1));
}

void ItemModel::reloadFile(const QString& path) {
    // Change reports arrive late, so the path may have left the list by now.
    if (!m_watched.contains(path)) return;
    stopBackgroundWork();
    DescriptIonFile comments;
    for (int i = 0; i < m_items.size(); ++i) {
        ItemData* old = m_items[i];
        if (old->filePath() != path) continue;
        // A new entry in the old one's place: nothing read from the old file stays.
        ItemData* fresh = newListedItem(path, &comments);
        m_items[i] = fresh;
        const int row = m_rows.indexOf(old);
        // Both lists must point to the new entry before the old one is freed. The row number stays
        // the same, so selections remain valid and a data change is enough for the views.
        if (row >= 0) m_rows[row] = fresh;
        deleteItem(old);
        if (row >= 0) emit dataChanged(index(row, 0), lastColumnIndex(row));
    }
    startBackgroundWork();
    emit fileChanged(path, QStringList());
}

// Each report restarts the 200 ms timer, so a file written in several steps is reloaded once after
// it has been quiet that long. The set merges repeated reports of one path.
void ItemModel::onWatchedFileChanged(const QString& path) {
    m_changedFiles.insert(path);
    m_changeTimer.start();
}

void ItemModel::onChangeTimer() {
    // The set is emptied before the reloads, so a path reported while they run waits for the next
    // round instead of changing the set being walked.
    const QSet<QString> changed = std::exchange(m_changedFiles, {});
    for (const QString& path : changed) {
        // A file saved by replacing it is a new file: the watch goes with the old one.
        if (m_watcher && m_watched.contains(path) && QFileInfo::exists(path)) m_watcher->addPath(path);
        reloadFile(path);
    }
}

void ItemModel::refreshItem(ItemData* item) {
    for (int row = m_rows.size() - 1; row >= 0; --row)
        if (m_rows[row] == item) return refreshItem(row);
}

void ItemModel::setSortOrder(int column, int key, int order) {
    stopBackgroundWork();
    // A key of -1 means the caller knows only the column; the column id then becomes the sort key.
    if (key == -1 && column >= 0 && column < columnCount()) key = columnId(column);
    m_view->sortColumn = column;
    m_view->sortID = key;
    m_view->sortOrder = order;
    if (!m_rows.isEmpty()) {
        emit layoutAboutToBeChanged();
        sortItems(true);
        emit layoutChanged();
        // The loader works with row numbers, so it has to learn the new order before it is started
        // again.
        m_loader->thread()->updateFileList(QString(), m_rows, false);
    }
    startBackgroundWork();
}

void ItemModel::sort(int column, Qt::SortOrder order) {
    // A view that clears its sort indicator asks for the custom order.
    setSortOrder(column == -1 ? -999 : column, -1, int(order));
}

// Moves the chosen rows to the drop row as one block. With A B C D E, moving B and D to row 4
// lowers the target to 3 and then 2, since both stood above it; A C E remains, and inserting at 2
// gives A C B D E.
void ItemModel::moveItemsTo(QModelIndexList indexes, const QModelIndex& drop) {
    if (!m_view->allowCustomOrder) return;
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    stopBackgroundWork();
    // A drop on the empty area goes to the end.
    int target = drop.isValid() ? qBound(0, drop.row(), m_rows.size()) : m_rows.size();
    emit layoutAboutToBeChanged();
    QVector<QPair<int, ItemData*>> work;
    work.reserve(m_rows.size());
    // Pairs each entry with its old row. Rows are looked up by that number, because positions in
    // the working list shift with each one taken out.
    for (int row = 0; row < m_rows.size(); ++row) work.append({row, m_rows[row]});
    QVector<QPair<int, ItemData*>> moved;
    // Going backwards while prepending keeps the moved entries in their former order.
    for (int i = indexes.size() - 1; i >= 0; --i) {
        const QModelIndex& index = indexes[i];
        if (!index.isValid() || index.column() != 0 || index.model() != this) continue;
        const int row = index.row();
        auto it = std::find_if(work.begin(), work.end(), [row](const QPair<int, ItemData*>& p) {
            return p.first == row;
        });
        // Rows listed twice or no longer present move once or not at all.
        if (it == work.end()) continue;
        if (row < target && target > 0) --target;
        moved.prepend(*it);
        work.erase(it);
    }
    target = qBound(0, target, work.size());
    for (int i = 0; i < moved.size(); ++i) work.insert(target + i, moved[i]);
    // Maps old rows to new ones. The persistent indexes, which views use for selection and current
    // item, need it to follow their entries before layoutChanged is sent.
    QVector<int> newRowOf(m_rows.size(), -1);
    for (int row = 0; row < work.size(); ++row) {
        m_rows[row] = work[row].second;
        newRowOf[work[row].first] = row;
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(index.isValid() && index.row() < newRowOf.size() ? this->index(newRowOf[index.row()], index.column())
                                                                      : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged();
    // -999 marks the order as hand-made, so addFiles appends to it instead of sorting it away.
    m_view->sortColumn = -999;
    m_view->sortID = -1;
    emit sortHasChanged(-999, Qt::SortOrder(m_view->sortOrder));
    startBackgroundWork();
}

// Moves the persistent indexes after a reordering. Each entry's row field must still hold its row
// from before, while m_rows already has the new order. If C went from row 2 to row 0, newRowOf[2]
// is 0 and an index on row 2 moves there; an old row without an entry becomes invalid.
void ItemModel::remapPersistentIndexes() {
    QVector<int> newRowOf(m_rows.size(), -1);
    for (int row = 0; row < m_rows.size(); ++row) {
        const int old = m_rows[row]->row;
        if (old >= 0 && old < newRowOf.size()) newRowOf[old] = row;
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const int row = index.isValid() && index.row() < newRowOf.size() ? newRowOf[index.row()] : -1;
        after.append(row >= 0 ? this->index(row, index.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
}

// ---- background loading ----

ThumbLoaderThread* ItemModel::thumbLoaderThread() const { return m_loader->thread(); }

void ItemModel::startBackgroundWork() {
    // Whoever starts the loader now makes a pending delayed start pointless.
    m_startTimer.stop();
    if (!m_loadingEnabled) return;
    // A view's own appearance holds device pixels already; the browser's is logical.
    double ratio = 1.0;
    if (m_thumbs == &BrowserSettings::instance().thumbSettings) ratio = m_screenRatio;
    const int width = int(m_thumbs->thumbWidth * ratio);
    const int height = int(m_thumbs->thumbHeight * ratio);
    // The mark is lifted only below half the limit, while trimming stops at three quarters. The
    // gap keeps thumbnails from being loaded and dropped in turns: with a limit of 400 the trim
    // ends near 300, and loading for far rows resumes below 200.
    if (m_thumbBytes < m_thumbLimit / 2) m_thumbBudgetFull = false;
    m_loader->thread()->setThumbnailBudgetFull(m_thumbBudgetFull);
    m_loader->thread()->setFileList(QString(), m_rows, width, height, width, height, m_withThumbnails,
                                    BrowserSettings::instance().viewSettings.onTheFly, m_visibleFirst, m_visibleLast);
}

// Also cancels a delayed start, which could otherwise set the loader going in the middle of the
// caller's change.
void ItemModel::stopBackgroundWork(bool) {
    m_startTimer.stop();
    m_loader->thread()->stop();
}

// Switching off works through the flag, which startBackgroundWork checks. An empty list starts no
// timer, since there is nothing to load.
void ItemModel::setLoadingEnabled(bool enabled, int delayMs) {
    m_loadingEnabled = enabled;
    if (enabled && !m_rows.isEmpty()) m_startTimer.start(delayMs);
}

void ItemModel::setThumbSettings(const MyThumbSettings* settings) {
    m_thumbs = settings ? settings : &BrowserSettings::instance().thumbSettings;
}

void ItemModel::setFirstVisualItem(int first, int last, int selected) {
    // The first row is kept at 0 or above for later arithmetic. A negative last row is stored as
    // it is and means unknown; trimFarRows then assumes 256 visible rows.
    m_visibleFirst = qMax(first, 0);
    m_visibleLast = last;
    if (m_loadingEnabled) m_loader->thread()->setFirstItemToLoad(first, last, selected, true);
}

// The loader reports how much each result changed, so the totals stay current without walking the
// list.
void ItemModel::onResultApplied(ItemData*, qint64 thumbDelta, qint64 metaDelta) {
    m_thumbBytes += thumbDelta;
    m_metaBytes += metaDelta;
    if (m_thumbBytes > m_thumbLimit) trimThumbnails();
    if (m_metaBytes > m_metaLimit) trimMetadata();
}

// Frees what bytesOf counts, outside the visible rows and farthest first, until
// a quarter of the budget is free; entries filtered out of the rows go last.
template <class BytesOf, class Drop>
void ItemModel::trimFarRows(qint64* total, qint64 limit, BytesOf bytesOf, Drop drop) {
    const int first = m_visibleFirst;
    const int last = m_visibleLast < 0 ? first + 255 : m_visibleLast;
    // With a limit of 400 freeing goes on until 300 or less is held, so the next few results do
    // not trigger another trim at once.
    const qint64 target = limit - limit / 4;
    const int count = m_rows.size();
    // The distance shrinks from the full row count to 1, testing one row above and one below the
    // visible range each time. With rows 10 to 20 visible out of 100, the first hit is row 99 at
    // distance 79. Visible rows are left alone, so the total can stay above the target.
    for (int distance = count; distance > 0 && *total > target; --distance) {
        for (int row : {first - distance, last + distance}) {
            if (row < 0 || row >= count || (row >= first && row <= last)) continue;
            ItemData* item = m_rows[row];
            const qint64 bytes = bytesOf(item);
            // Rows holding nothing are skipped before the drop, as they would otherwise be queued
            // for loading without having freed a byte.
            if (bytes == 0) continue;
            *total -= bytes;
            drop(item, row);
        }
    }
    for (ItemData* item : m_items) {
        if (*total <= target) break;
        const qint64 bytes = bytesOf(item);
        // The search through the rows is slow, so it is made only for entries that hold something.
        // Row -1 tells the drop function that there is no row to queue again.
        if (bytes > 0 && !m_rows.contains(item)) {
            *total -= bytes;
            drop(item, -1);
        }
    }
}

// From the first trim on, only visible rows get thumbnails.
void ItemModel::trimThumbnails() {
    // Set before anything is dropped: the freed rows are queued again, and without the mark those
    // far from view would qualify for a new thumbnail straight away.
    m_thumbBudgetFull = true;
    ThumbLoaderThread* thread = m_loader->thread();
    thread->setThumbnailBudgetFull(true);
    trimFarRows(
        &m_thumbBytes, m_thumbLimit, [](ItemData* item) { return item->thumbnailBytes(); },
        [thread](ItemData* item, int row) {
            item->dropThumbnail();
            // The stamp goes along with the row, so the queued request stays tied to this entry
            // even if the row later belongs to another.
            if (row >= 0) thread->requeueThumbnail(row, item->loadStamp);
        });
}

// Metadata has no counterpart to the thumbnail mark: freed rows are simply queued to have their
// information read again.
void ItemModel::trimMetadata() {
    ThumbLoaderThread* thread = m_loader->thread();
    trimFarRows(
        &m_metaBytes, m_metaLimit, [](ItemData* item) { return item->metadataBytes(); },
        [thread](ItemData* item, int row) {
            item->dropMetadata();
            if (row >= 0) thread->requeueInformation(row, item->loadStamp);
        });
}

void ItemModel::onThumbThreadUpdated(int index) {
    if (index >= m_rows.size() || index < 0) {
        std::printf("##BUG## : updateItem (%d)\n", index);
        std::fflush(stdout);
        return;
    }
    // The labels can depend on what was just loaded, so they are rebuilt before the views are told
    // to repaint.
    m_rows[index]->updateLabelTexts(*m_thumbs);
    emit dataChanged(this->index(index, 0), lastColumnIndex(index));
}

// Once loading is complete, entries can be judged by what was found in them. Rows that no longer
// fit the kind filter leave the view but stay in m_items, and the rest are sorted again. An
// interrupted run changes nothing.
void ItemModel::onThumbThreadFinished(bool complete) {
    if (!complete) return;
    // Nothing has to be redone when neither filter nor order depends on loaded data. Name (2),
    // modified date (9), size (12) and the hand-made order are known without reading the file's
    // contents.
    const bool maskIndependent = m_kindMask != 1 && (m_kindMask & 0x200);
    const bool sortIndependent =
        m_view->sortID == 2 || m_view->sortID == 9 || m_view->sortID == 12 || m_view->sortColumn == -999;
    if (maskIndependent && sortIndependent) return;
    // From the bottom up, so removing a row does not shift those still to be tested.
    for (int row = m_rows.size() - 1; row >= 0; --row) {
        if (m_rows[row]->accepts(m_kindMask, false, *m_view)) continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        endRemoveRows();
    }
    emit layoutAboutToBeChanged();
    sortItems(true);
    emit layoutChanged();
    m_loader->thread()->updateFileList(QString(), m_rows, false);
    // Queued, so the loader wakes from the event loop after this slot has returned and finds the
    // new row order in place.
    QMetaObject::invokeMethod(m_loader, &ThumbLoader::wakeLoader, Qt::QueuedConnection);
}

void ItemModel::onTimerStartThread() { startBackgroundWork(); }

void ItemModel::folderAboutToBeRenamed(QString, QString, QString) {}
void ItemModel::folderIsRenamed(QString, QString, QString) {}
void ItemModel::onFolderChanged(QString) {}
void ItemModel::onCheckFolder() {}

// ---- manager ----

ItemModelManager* ItemModelManager::instance() {
    // Lives until the process ends.
    static ItemModelManager* manager = new ItemModelManager;
    return manager;
}

void ItemModelManager::remove(ItemModel* model) {
    m_models.removeOne(model);
    // The model is being destroyed when its destructor calls this, so the pointer must not outlive
    // it.
    if (m_stopping == model) m_stopping = nullptr;
}

void ItemModelManager::stop(ItemModel*) {}
void ItemModelManager::stop() {}
void ItemModelManager::start(ItemModel*) {}
void ItemModelManager::start() {}
void ItemModelManager::onItemRenamed(int, QString) {}
void ItemModelManager::onFileRemoved(QString) {}
void ItemModelManager::onDbDataChanged(QString, QStringList) {}
void ItemModelManager::onFileChanged(QString, QStringList) {}
