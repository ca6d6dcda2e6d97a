#include "app/core/files/filecategory.h"

#include <QSettings>
#include <QStringList>

#include <atomic>
#include <mutex>

#include "lib/core/format_table.h"
#include "lib/quarnelix/format_list.h"

namespace {

// Built on first use, which may come from several batch threads at once.
std::atomic<FileCategoryTable*> g_table{nullptr};
std::mutex g_tableMutex;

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
}  // namespace

void addFileCategoryWords(FileCategoryTable& table, const QString& words, uint32_t value) {
    for (const QString& w : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) table.insert(w, value);
}

FileCategoryTable buildFileCategoryTable() {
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
    for (const FixedCategory& f : kFixed) insertListedWords(table, f.words, ' ', f.value);
    return table;
}

FileCategoryTable& fileCategoryTable() {
    FileCategoryTable* table = g_table.load(std::memory_order_acquire);
    if (table) return *table;
    std::lock_guard<std::mutex> lock(g_tableMutex);
    table = g_table.load(std::memory_order_relaxed);
    if (!table) {
        table = new FileCategoryTable(buildFileCategoryTable());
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
    std::lock_guard<std::mutex> lock(g_tableMutex);
    delete g_table.exchange(nullptr);
}

uint32_t fileCategoryOf(const QString& path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    return fileCategoryTable().value(ext, 0);
}

bool fileHasCategory(const QString& path, uint32_t mask) { return (fileCategoryOf(path) & mask) != 0; }

bool isMultiPageDocument(const QString& path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QByteArray ext = dot < 0 ? QByteArray() : path.mid(dot + 1).toLower().toUtf8();
    return formatBuiltinExtensionHasTraits(ext.constData(), kFormatRenderedDocument | kFormatMultiPage);
}
