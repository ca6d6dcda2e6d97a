// The sort of the input list's rows.
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

#include "app/core/settings/appsettings.h"
#include "app/core/files/iteminfo.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/core/files/namecompare.h"

namespace {

// FoldersByKey keeps folders ahead of files but orders them among themselves by the sort key;
// Mixed drops the split between the two; Default lists folders first, by name.
enum class Placement { Default, FoldersByKey, Mixed };

struct KeyRule {
    Placement placement = Placement::Default;
    bool foldersFollowOrder = false;  // folders compare in the sort direction
    bool infoFirst = false;           // entries with image information first
};

// These keys must match the cases of keyValues. One listed here but absent there would compare
// equal and fall back to names; one absent here goes to sortByText, which works from the column's
// display text.
bool hasOwnComparison(int key) {
    switch (key) {
    case 2: case 5: case 8: case 9: case 12: case 13: case 18: case 19: case 20: case 25: case 26: case 28:
    case 29: case 52: case 53: case 56: case 57: case 73: case 89:
        return true;
    default:
        return false;
    }
}

KeyRule ruleOf(int key, const ItemViewSettings& view) {
    KeyRule rule;
    switch (key) {
    case 2: rule.foldersFollowOrder = true; break;
    case 13:
    case 28:
        rule.placement = Placement::FoldersByKey;
        rule.foldersFollowOrder = true;
        break;
    case 25: case 26: case 29: case 52: case 53: case 57: rule.infoFirst = true; break;
    case 8:
    case 9:
        // Both dates also order the folders, unless folderAlphabeticalSorting is on; folders then
        // keep the Default placement and go by name, if mixing does not replace it below.
        if (!view.folderAlphabeticalSorting) {
            rule.placement = view.mixFileFolder ? Placement::Mixed : Placement::FoldersByKey;
            rule.foldersFollowOrder = true;
        }
        break;
    default: break;
    }
    // Only a rule still at Default gives way to mixing, so keys 13 and 28 keep folders ahead of
    // files even with mixFileFolder on.
    if (rule.placement == Placement::Default && view.mixFileFolder) rule.placement = Placement::Mixed;
    return rule;
}

int cmp3(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }
int cmp3(qint64 a, qint64 b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Invalid dates are equal to each other and earlier than any valid one.
int compareDates(const QDateTime& a, const QDateTime& b) {
    if (a.isValid() != b.isValid()) return a.isValid() ? 1 : -1;
    if (!a.isValid()) return 0;
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Non-empty texts before empty ones, then the locale's order.
int compareNotes(const QString& a, const QString& b) {
    if (a.isEmpty() != b.isEmpty()) return a.isEmpty() ? 1 : -1;
    return a.isEmpty() ? 0 : localeCompare(a, b);
}

struct Size {
    qint64 w = 0, h = 0, xRes = 0, yRes = 0;
};

// An entry without image information counts as 0 by 0: smallest by width, widest by ratio, square
// by orientation. This matters in a mixed list, where infoFirst is not consulted.
Size sizeOf(const ItemData* item) {
    Size s;
    if (!item->hasImageInfo()) return s;
    const ImageInfo& info = item->imageInfo();
    s.w = info.info.width;
    s.h = info.info.height;
    s.xRes = info.info.xDpi;
    s.yRes = info.info.yDpi;
    return s;
}

double printArea(const Size& s) {
    // One missing resolution replaces both. 3000 by 2400 pixels at 300 dpi give 10 times 8, that
    // is 80 square inches.
    const double xr = s.xRes == 0 || s.yRes == 0 ? 72.0 : double(s.xRes);
    const double yr = s.xRes == 0 || s.yRes == 0 ? 72.0 : double(s.yRes);
    const double v = (double(s.w) / xr) * (double(s.h) / yr);
    return std::isfinite(v) ? v : 0.0;
}

// Width over height; a zero height counts as the widest of all.
int compareRatios(const Size& a, const Size& b) {
    if ((a.h == 0) != (b.h == 0)) return a.h == 0 ? 1 : -1;
    if (a.h == 0) return 0;
    // Cross-multiplied to compare the two ratios without dividing: 1600 x 1200 against 1920 x 1080
    // gives 1728000 against 2304000, so the first is narrower.
    return cmp3(a.w * b.h, b.w * a.h);
}

// Portrait, then square, then landscape.
int orientationClass(const Size& s) { return s.w < s.h ? 0 : (s.w == s.h ? 1 : 2); }

// Orders two entries in two steps: placement settles folders and missing image information, and
// byKey decides the pairs it leaves open. The view settings are held by reference, so they must
// stay alive and unchanged during the sort.
struct Sorter {
    const ItemViewSettings& view;
    int key;
    KeyRule rule;
    bool descending;

    int names(ItemData* a, ItemData* b) const { return nameCompare(view.sortNameMethod, a->fileName(), b->fileName()); }
    // Key 2 compares folders exactly as it does files; under other keys method 0 means natural
    // order and the remaining methods share the locale's order.
    int folderNames(ItemData* a, ItemData* b) const {
        if (key == 2) return names(a, b);
        return view.sortNameMethod == 0 ? naturalCompare(a->fileName(), b->fileName())
                                        : localeCompare(a->fileName(), b->fileName());
    }

    QDateTime exifDate(ItemData* item) const {
        QDateTime date = key == 73 ? item->exifDateModified() : item->exifDateTaken();
        if (!date.isValid() && view.useFileDateWhenNoExif) date = item->lastModified();
        return date;
    }

    int keyValues(ItemData* a, ItemData* b) const {
        switch (key) {
        case 2: return names(a, b);
        case 5: return nameCompare(view.sortNameMethod, a->folderPath(), b->folderPath());
        case 8: return compareDates(a->created(), b->created());
        case 9: return compareDates(a->lastModified(), b->lastModified());
        case 12: {
            const qint64 sa = a->itemInfo() ? a->itemInfo()->size() : 0;
            const qint64 sb = b->itemInfo() ? b->itemInfo()->size() : 0;
            return cmp3(sa, sb);
        }
        case 13: return compareNotes(a->comment, b->comment);
        case 18: return cmp3(qint64(a->isChecked()), qint64(b->isChecked()));
        case 19: return cmp3(qint64(a->rating()), qint64(b->rating()));
        case 20: return cmp3(qint64(a->colorLabel()), qint64(b->colorLabel()));
        case 25: return cmp3(sizeOf(a).w, sizeOf(b).w);
        case 26: return cmp3(sizeOf(a).h, sizeOf(b).h);
        case 28: return compareNotes(a->imageComment(), b->imageComment());
        case 29: return compareRatios(sizeOf(a), sizeOf(b));
        case 52: {
            const Size sa = sizeOf(a), sb = sizeOf(b);
            return cmp3(sa.w * sa.h, sb.w * sb.h);
        }
        // Negated, so ascending order begins with the larger print: 80 square inches come before
        // 20.
        case 53: return -cmp3(printArea(sizeOf(a)), printArea(sizeOf(b)));
        case 56: {
            const QString xa = a->suffix(), xb = b->suffix();
            // Suffixes that differ only in case are equal, so JPG and jpg form one group sorted by
            // file name.
            if (QString::compare(xa, xb, Qt::CaseInsensitive) == 0) return 0;
            return nameCompare(view.sortNameMethod, xa, xb);
        }
        case 57: return cmp3(qint64(orientationClass(sizeOf(a))), qint64(orientationClass(sizeOf(b))));
        case 73:
        case 89: return compareDates(exifDate(a), exifDate(b));
        default: return 0;
        }
    }

    int byKey(ItemData* a, ItemData* b) const {
        int r = keyValues(a, b);
        // Equal keys fall back to the name before the sign is applied, so a descending sort
        // reverses the names inside a group as well.
        if (r == 0) r = names(a, b);
        return descending ? -r : r;
    }

    // The placement of folders and of entries without image information; 2
    // when it leaves the pair to the key.
    int placement(ItemData* a, ItemData* b) const {
        if (rule.placement == Placement::Mixed) return 2;
        const bool fa = a->isFolder(), fb = b->isFolder();
        // The direction has no say here or in the infoFirst test: folders stay ahead of files, and
        // entries with image information ahead of those without, in descending sorts too.
        if (fa != fb) return fa ? -1 : 1;
        if (rule.placement == Placement::FoldersByKey) return 2;
        if (fa) {
            const int r = folderNames(a, b);
            return rule.foldersFollowOrder && descending ? -r : r;
        }
        if (rule.infoFirst) {
            const bool ia = a->hasImageInfo(false), ib = b->hasImageInfo(false);
            if (ia != ib) return ia ? -1 : 1;
            if (!ia) return names(a, b);
        }
        return 2;
    }

    bool operator()(ItemData* a, ItemData* b) const {
        // A placement of 0 means equal, not undecided: the result is false both ways round, and
        // the stable sort leaves the pair as it was.
        const int p = placement(a, b);
        return (p == 2 ? byKey(a, b) : p) < 0;
    }
};

enum class ValueKind { Text, Integer, Real };

struct TextRecord {
    ItemData* item;
    QString text;
    double value = 0;
};

}  // namespace

void ItemModel::sortByOwnKey(QVector<ItemData*>* rows) const {
    const Sorter sorter{*m_view, m_view->sortID, ruleOf(m_view->sortID, *m_view), m_view->sortOrder == 1};
    // Stable: entries that compare equal keep their order.
    std::stable_sort(rows->begin(), rows->end(), sorter);
}

// Sorts by the text the column shows, read once per row into records so that comparisons need not
// call data again. On entry rows must still be in the model's order, because the text is fetched
// by row number.
void ItemModel::sortByText(QVector<ItemData*>* rows) const {
    const int key = m_view->sortID;
    const int column = m_view->sortColumn;
    const bool descending = m_view->sortOrder == 1;
    const bool inRange = column >= 0 && column < columnCount();
    ValueKind kind = ValueKind::Text;
    if (key == 99) kind = ValueKind::Integer;
    if (key == 97 || key == 101 || key == 91 || key == 100) kind = ValueKind::Real;

    QVector<TextRecord> records;
    records.reserve(rows->size());
    for (int row = 0; row < rows->size(); ++row) {
        TextRecord r{(*rows)[row], QString()};
        if (inRange) r.text = data(index(row, column), Qt::DisplayRole).toString();
        switch (key) {
        case 99: r.value = r.text.toInt(); break;
        // An empty text counts as 1e30 when ascending and as 0 when descending, so it goes behind
        // positive values both ways: 0.5, 2, empty or 2, 0.5, empty.
        case 97: r.value = r.text.isEmpty() && !descending ? 1e30 : r.text.toFloat(); break;
        case 101: r.value = r.text.isEmpty() && !descending ? 1e30 : r.text.mid(1).toFloat(); break;
        case 91:
        case 100: r.value = fractionValue(r.text, descending); break;
        default: break;
        }
        // A NaN would break the ordering.
        if (std::isnan(r.value)) r.value = 0.0;
        records.append(std::move(r));
    }
    auto less = [kind, descending](const TextRecord& a, const TextRecord& b) {
        const bool pa = a.item->isParentEntry(), pb = b.item->isParentEntry();
        if (pa != pb) return pa;
        const bool fa = a.item->isFolder(), fb = b.item->isFolder();
        if (fa != fb) return fa;
        if (fa) return naturalCompare(a.item->fileName(), b.item->fileName()) < 0;
        int r;
        if (kind != ValueKind::Text) {
            r = a.value < b.value ? -1 : (b.value < a.value ? 1 : 0);
        } else {
            // Empty texts go last in either direction, because this returns before the sign is
            // applied.
            if (a.text.isEmpty() != b.text.isEmpty()) return b.text.isEmpty();
            r = a.text.compare(b.text, Qt::CaseSensitive);
        }
        if (r == 0) r = naturalCompare(a.item->fileName(), b.item->fileName());
        return (descending ? -r : r) < 0;
    };
    std::stable_sort(records.begin(), records.end(), less);
    for (int row = 0; row < records.size(); ++row) (*rows)[row] = records[row].item;
}

void ItemModel::sortItems(bool remap) {
    if (m_rows.isEmpty() || m_view->sortColumn == -998 || m_view->sortColumn == -999) return;
    QElapsedTimer timer;
    timer.start();
    debugPrintf("SORT the list...\n");
    // Each entry notes its row before the sort; when remapPersistentIndexes runs, the entries hold
    // the old positions while m_rows already has the new order.
    for (int row = 0; row < m_rows.size(); ++row) m_rows[row]->row = row;
    QVector<ItemData*> rows = m_rows;
    if (hasOwnComparison(m_view->sortID))
        sortByOwnKey(&rows);
    else
        sortByText(&rows);
    m_rows = std::move(rows);
    debugPrintf("SORT the list... %d \n", int(timer.elapsed()));
    if (remap) remapPersistentIndexes();
    debugPrintf("SORT the list... %d \n", int(timer.elapsed()));
}
