#include "app/core/files/filecategory.h"

#include <QSettings>
#include <QStringList>

#include <atomic>
#include <cstring>
#include <mutex>

#include "lib/core/format_table.h"
#include "lib/quarnelix/format_list.h"

namespace {

// The kinds named outright (the fixed list, then the settings' lists and any
// words added later), built on first use, which may come from several batch
// threads at once.
std::atomic<FileCategoryTable*> g_table{nullptr};
std::mutex g_tableMutex;
// The kinds the library's formats give, found one extension at a time as
// names are asked about: listing every format's extensions is a good part of
// a short batch's start, which asks about a name or two.
std::mutex g_formatKindsMutex;
FileCategoryTable* g_formatKinds = nullptr;  // guarded by g_formatKindsMutex

struct FixedCategory {
    const char* words;
    uint32_t value;
};
// The kind a built-in format's category gives its extensions, registered or
// not; these replace the registry's entries.
uint32_t categoryBits(FormatCategory category) {
    switch (category) {
        case kFormatCategoryAnimation: return kCategoryMng;
        case kFormatCategoryCorelDrawing: return kCategoryCorel;
        case kFormatCategoryPicture: break;
    }
    return 0;
}

// Files of kinds no reader takes, and the drawings Qt reads; later rows
// replace earlier ones and all replace the formats' entries.
const FixedCategory kFixed[] = {
    {"jng", kCategoryMng},
    {"htm html xml", kCategoryWeb},
    {kQtDrawingExtensions, kCategorySvg},
    {"swf flv", kCategoryFlash},
    {"lnk", kCategoryShortcut},
    {"exe", kCategoryExecutable},
    {"sld", kCategorySlide},
    {"docx dotx docm dotm xlsx xltx xlsm xltm pptx potx pptm potm vsdx", kCategoryOfficeXml},
    {"odt ott ods ots fods odp otp fodp odg otg fodg odi oti odc otc odf otf oth odm odb", kCategoryOpenDocument},
    {"cdt", kCategoryCorel},
    {"craft", kCategoryCraft},
    {"kra", kCategoryKrita},
};

struct StoredCategory {
    const char* key;
    uint32_t value;
    const char* defaults;
};
const StoredCategory kStored[] = {
    {"ps", kCategoryDocument, "pdf eps epsf ps ai"},
    {"text", kCategoryText, "txt c c++ cpp cc h pas gcode js css php ini xmp"},
    {"avi", kCategoryAvi, "avi divx vfw asf mkv wmv vob"},
    {"qt", kCategoryQuickTime, "mov qt 3gp 3g2 3gp2"},
    {"mpeg", kCategoryMpeg, "mpg m1s m1v mpa mpe mpm mpeg m2v mp4 mts m2ts m4v"},
    {"video", kCategoryVideo, "flv webm rm mkv aae mxf ts"},
    {"audio", kCategoryAudio, "wav mp3 mid rmi au snd aif aif wma asx mp2 mp+ mpc mpp ogg flac m4a"},
    {"archive", kCategoryArchive, "zip gz tgz tar rar arj 7z cbr cbz"},
};

}  // namespace

namespace {
// The words of a built-in list (Latin-1, separated by one character) into
// the table, each made a key straight from its bytes: the table is built for
// every run, and most of its hundreds of lists hold a word or two.
void insertListedWords(FileCategoryTable& table, const char* list, char separator, uint32_t value) {
    for (const char* p = list; *p;) {
        const char* end = p;
        while (*end && *end != separator) ++end;
        if (end > p) table.insert(QString::fromLatin1(p, int(end - p)), value);
        p = *end ? end + 1 : end;
    }
}

// Whether word is an item of a list of words separated by one character, as written.
bool listHoldsWord(const char* list, char separator, const QByteArray& word) {
    for (const char* p = list; *p;) {
        const char* end = p;
        while (*end && *end != separator) ++end;
        if (end - p == word.size() && std::memcmp(p, word.constData(), size_t(word.size())) == 0) return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

// What the formats give ext, as the whole table has it: a category of a
// built-in format (a later row over an earlier one) over a readable format's
// picture.
uint32_t formatKindOf(const QString& ext) {
    if (ext.isEmpty()) return 0;
    const QByteArray word = ext.toLatin1();
    if (QString::fromLatin1(word) != ext) return 0;  // no format lists such a word
    uint32_t kind = 0;
    for (int row = 0; const FormatDescriptor* d = formatBuiltinRow(row); ++row)
        if (const uint32_t bits = categoryBits(d->category))
            if (listHoldsWord(d->extensions, ',', word)) kind = bits;
    if (kind) return kind;
    const int count = formatCount();
    for (int i = 0; i < count; ++i) {
        const FormatEntry* e = formatEntryAt(i);
        if (e && formatCanRead(i) && e->extensions && listHoldsWord(e->extensions, ',', word)) return kCategoryImage;
    }
    return 0;
}

uint32_t cachedFormatKindOf(const QString& ext) {
    std::lock_guard<std::mutex> lock(g_formatKindsMutex);
    if (!g_formatKinds) g_formatKinds = new FileCategoryTable;
    const auto it = g_formatKinds->constFind(ext);
    if (it != g_formatKinds->constEnd()) return it.value();
    const uint32_t kind = formatKindOf(ext);
    g_formatKinds->insert(ext, kind);
    return kind;
}
}  // namespace

void addFileCategoryWords(FileCategoryTable& table, const QString& words, uint32_t value) {
    for (const QString& w : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) table.insert(w, value);
}

FileCategoryTable buildFileCategoryTable() {
    FileCategoryTable table = formatFileCategories();
    for (auto it = fileCategoryTable().cbegin(); it != fileCategoryTable().cend(); ++it)
        table.insert(it.key(), it.value());
    return table;
}

FileCategoryTable formatFileCategories() {
    FileCategoryTable table;
    const int count = formatCount();
    // About one and a half extensions a format.
    table.reserve(count * 2);
    for (int i = 0; i < count; ++i) {
        FormatInfoRecord info;
        if (formatGetInfo(i, &info, 0) < 0 || !(info.access & 1) || !info.extensions) continue;
        insertListedWords(table, info.extensions, ',', kCategoryImage);
    }
    for (int row = 0; const FormatDescriptor* d = formatBuiltinRow(row); ++row)
        if (const uint32_t bits = categoryBits(d->category)) insertListedWords(table, d->extensions, ',', bits);
    return table;
}

FileCategoryTable& fileCategoryTable() {
    FileCategoryTable* table = g_table.load(std::memory_order_acquire);
    if (table) return *table;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    table = g_table.load(std::memory_order_relaxed);
    if (!table) {
        table = new FileCategoryTable;
        for (const FixedCategory& f : kFixed) insertListedWords(*table, f.words, ' ', f.value);
        g_table.store(table, std::memory_order_release);
    }
    return *table;
}

void loadFileCategories(QSettings& store) {
    FileCategoryTable& table = fileCategoryTable();
    store.beginGroup(QStringLiteral("Format"));
    for (const StoredCategory& c : kStored)
        addFileCategoryWords(table, store.value(QLatin1String(c.key), QLatin1String(c.defaults)).toString(), c.value);
    store.endGroup();
}

void destroyFileCategories() {
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        delete g_table.exchange(nullptr);
    }
    std::lock_guard<std::mutex> lock(g_formatKindsMutex);
    delete g_formatKinds;
    g_formatKinds = nullptr;
}

uint32_t fileCategoryOf(const QString& path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    const FileCategoryTable& named = fileCategoryTable();
    const auto it = named.constFind(ext);
    return it != named.constEnd() ? it.value() : cachedFormatKindOf(ext);
}

bool fileHasCategory(const QString& path, uint32_t mask) { return (fileCategoryOf(path) & mask) != 0; }

bool isMultiPageDocument(const QString& path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QByteArray ext = dot < 0 ? QByteArray() : path.mid(dot + 1).toLower().toUtf8();
    return formatBuiltinExtensionHasTraits(ext.constData(), kFormatRenderedDocument | kFormatMultiPage);
}
