// The quick filter of the input list.
#include <QRegularExpression>

#include "app/core/settings/browsersettings.h"
#include "app/core/files/iteminfo.h"
#include "app/ui/filelist/itemmodel.h"

namespace {

// Bits of the searchFlags setting. The file name has no bit of its own: both matchers try it
// first, whatever the flags say.
enum SearchBits : uint32_t {
    SearchIptc = 0x2,
    SearchImageComment = 0x4,
    SearchDescription = 0x8,
    SearchXmp = 0x10000,
    SearchLabels = 0x40000,
};

const QChar kSplit(0x00A7);

// Splits the search text at the § sign and drops empty terms. Only a text holding "+" gets its "+"
// and "|" as separate terms: "a+b|c" becomes a, +, b, |, c. Without a "+", "a|b" stays one term,
// and applyFilter runs it as a regular expression in which "|" separates alternatives.
QStringList termsOf(QString text) {
    if (text.contains(QLatin1Char('+'))) {
        text.replace(QLatin1String("+"), QStringLiteral("\u00a7+\u00a7"));
        text.replace(QLatin1String("|"), QStringLiteral("\u00a7|\u00a7"));
    }
    QStringList terms = text.split(kSplit, Qt::KeepEmptyParts);
    terms.removeAll(QString());
    return terms;
}

bool containsIgnoringCase(const QString& text, const QString& term) {
    return text.contains(term, Qt::CaseInsensitive);
}

// The whole search text as one expression, matched anywhere.
bool matchesExpression(ItemData* item, const QRegularExpression& re, uint32_t flags) {
    // A half-typed pattern such as "(" is invalid and matches no entry, not even by name.
    if (!re.isValid()) return false;
    if (re.match(item->fileName()).hasMatch()) return true;
    if ((flags & SearchIptc) && item->iptcMatches(re)) return true;
    if ((flags & SearchXmp) && item->xmpMatches(re)) return true;
    if ((flags & SearchImageComment) && re.match(item->imageComment()).hasMatch()) return true;
    if ((flags & SearchDescription) && re.match(item->comment).hasMatch()) return true;
    if (flags & SearchLabels)
        for (const QString& label : item->labelTexts())
            if (re.match(label).hasMatch()) return true;
    return false;
}

// Names, comments and labels are compared as plain text, while IPTC and XMP take the term as a
// regular expression. A term that is no valid expression can therefore still match a name but no
// metadata.
bool matchesTerm(ItemData* item, const QString& term, uint32_t flags) {
    if (containsIgnoringCase(item->fileName(), term)) return true;
    if (flags & (SearchIptc | SearchXmp)) {
        const QRegularExpression re(term, QRegularExpression::CaseInsensitiveOption);
        if ((flags & SearchIptc) && re.isValid() && item->iptcMatches(re)) return true;
        if ((flags & SearchXmp) && re.isValid() && item->xmpMatches(re)) return true;
    }
    if ((flags & SearchImageComment) && containsIgnoringCase(item->imageComment(), term)) return true;
    if ((flags & SearchDescription) && containsIgnoringCase(item->comment, term)) return true;
    if (flags & SearchLabels)
        for (const QString& label : item->labelTexts())
            if (containsIgnoringCase(label, term)) return true;
    return false;
}

// Terms joined by "+" must all hold; groups separated by "|" are
// alternatives, so "+" binds tighter than "|". An empty group holds nothing.
bool matchesTerms(ItemData* item, const QStringList& terms, uint32_t flags) {
    // For a, +, b, |, c the first group closes at "|": if a and b both matched, the answer is true
    // at once, otherwise c decides. groupHasTerm stops the empty last group of "a+b|" from
    // counting as a match.
    bool group = true;
    bool groupHasTerm = false;
    for (const QString& term : terms) {
        if (term == QLatin1String("|")) {
            if (group && groupHasTerm) return true;
            group = true;
            groupHasTerm = false;
        } else if (term != QLatin1String("+")) {
            groupHasTerm = true;
            if (group) group = matchesTerm(item, term, flags);
        }
    }
    return group && groupHasTerm;
}

}  // namespace

void ItemModel::setFilterText(const QString& text) {
    stopBackgroundWork();
    m_searchText = text;
    applyFilter(true);
    startBackgroundWork();
    emit filterChanged(text);
}

void ItemModel::applyFilter(bool notify) {
    // rescanState records the outcome per entry: 0 hidden before, 1 shown before, 3 passes and is
    // new, 4 passes and was shown already. Both lists must hold live entries here.
    for (ItemData* item : m_items) item->setRescanState(0);
    for (ItemData* item : m_rows) item->setRescanState(1);
    const QVector<ItemData*> candidates = kindFilteredItems();
    const QStringList terms = termsOf(m_searchText);
    const uint32_t flags = BrowserSettings::instance().searchFlags;
    QRegularExpression expression;
    if (terms.size() == 1) expression = QRegularExpression(m_searchText, QRegularExpression::CaseInsensitiveOption);
    for (ItemData* item : candidates) {
        // An empty search has no terms, so the candidates of the kind filter pass unchanged.
        bool pass = true;
        if (terms.size() == 1)
            pass = matchesExpression(item, expression, flags);
        else if (terms.size() > 1)
            pass = matchesTerms(item, terms, flags);
        if (pass) item->setRescanState(item->rescanState() == 1 ? 4 : 3);
    }
    if (notify) {
        // With notify false the caller has already opened a model reset, as removeUnfiltered and
        // removeFiltered do, and a second one must not be nested inside it.
        emit aboutToBeFiltered();
        beginResetModel();
    }
    m_rows.clear();
    for (ItemData* item : candidates)
        if (item->rescanState() == 3 || item->rescanState() == 4) m_rows.append(item);
    // Sorted before the views hear of the new rows, so they never show them unsorted.
    sortItems(false);
    if (notify) {
        endResetModel();
        emit filterApplied();
    }
}
