#include "app/core/files/namecompare.h"

#include <QCollator>
#include <QLocale>

namespace {

QCollator& collator(bool ignoreCase) {
    // One per thread and kind, rebuilt when the default locale changes:
    // building a collator per comparison is slow.
    struct Cached {
        bool ready = false;
        QLocale locale;
        QCollator collator;
    };
    thread_local Cached cached[2];
    Cached& c = cached[ignoreCase ? 1 : 0];
    const QLocale locale;
    if (!c.ready || c.locale != locale) {
        c.ready = true;
        c.locale = locale;
        c.collator = QCollator(locale);
        c.collator.setCaseSensitivity(ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
    }
    return c.collator;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

int localeCompare(const QString& a, const QString& b) { return sign(collator(false).compare(a, b)); }

namespace {

// Runs are compared one by one: digit runs by value ("007" equals "7"), a
// digit run before text, text runs ignoring case by the locale or, with
// `byLocale` off, by their characters.
int compareRuns(const QString& a, const QString& b, bool byLocale) {
    int i = 0, j = 0;
    const int na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        const bool da = isDigit(a[i]), db = isDigit(b[j]);
        if (da != db) return da ? -1 : 1;
        int ei = i, ej = j;
        if (da) {
            while (ei < na && isDigit(a[ei])) ++ei;
            while (ej < nb && isDigit(b[ej])) ++ej;
            int si = i, sj = j;
            while (si < ei - 1 && a[si] == QLatin1Char('0')) ++si;
            while (sj < ej - 1 && b[sj] == QLatin1Char('0')) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            const int c = QStringRef(&a, si, ei - si).compare(QStringRef(&b, sj, ej - sj));
            if (c != 0) return sign(c);
        } else {
            while (ei < na && !isDigit(a[ei])) ++ei;
            while (ej < nb && !isDigit(b[ej])) ++ej;
            const QStringRef ta(&a, i, ei - i), tb(&b, j, ej - j);
            const int c = byLocale ? collator(true).compare(ta, tb) : ta.compare(tb, Qt::CaseInsensitive);
            if (c != 0) return sign(c);
        }
        i = ei;
        j = ej;
    }
    if (i < na || j < nb) return i < na ? 1 : -1;
    return 0;
}

}  // namespace

int naturalCompare(const QString& a, const QString& b) { return compareRuns(a, b, true); }

int fileNameOrder(const QString& a, const QString& b) {
    const int natural = naturalCompare(a, b);
    return natural != 0 ? natural : sign(a.compare(b));
}

int nameCompare(int method, const QString& a, const QString& b) {
    switch (method) {
    case 0: return naturalCompare(a, b);
    // Numbers in names order by value here too, as every other sort of the
    // list breaks its ties: "img2" before "img10".
    case 2: return compareRuns(a, b, false);
    default: return localeCompare(a, b);
    }
}
