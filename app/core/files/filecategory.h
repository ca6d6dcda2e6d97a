#pragma once
// What kind of file a name is, from its extension alone: one kind bit per
// extension, built from the library's readable formats and their categories,
// a fixed list of other files and the word lists of settings group "Format".
#include <QHash>
#include <QString>

#include <cstdint>

class QSettings;

enum FileCategoryBits : uint32_t {
    kCategoryDocument = 0x1,
    kCategoryWeb = 0x2,
    kCategoryMng = 0x4,
    kCategoryText = 0x8,
    kCategoryMpeg = 0x20,
    kCategoryQuickTime = 0x80,
    kCategoryAvi = 0x100,
    kCategoryVideo = 0x200,
    kCategoryAudio = 0x400,
    kCategoryFlash = 0x800,
    kCategoryArchive = 0x1000,
    kCategorySvg = 0x2000,
    kCategoryImage = 0x8000,
    kCategorySlide = 0x10000,
    kCategoryOpenDocument = 0x100000,
    kCategoryOfficeXml = 0x200000,
    kCategoryCorel = 0x400000,
    kCategoryCraft = 0x800000,
    kCategoryKrita = 0x1000000,
    kCategoryExecutable = 0x2000000,
    kCategoryShortcut = 0x4000000,
    kCategoryAnyVideo = 0x3a0,
};

typedef QHash<QString, uint32_t> FileCategoryTable;

// The drawings the application reads through Qt rather than the library,
// space-separated.
constexpr const char* kQtDrawingExtensions = "svg svgz";

// The kinds the library's formats give their extensions (the library must
// have started), and the whole table: those under the kinds named outright.
// Lookups find the formats' kind of one name at a time instead.
FileCategoryTable formatFileCategories();
FileCategoryTable buildFileCategoryTable();
// Assigns value to each space-separated word as written.
void addFileCategoryWords(FileCategoryTable& table, const QString& words, uint32_t value);

// The process-wide table of the kinds named outright (the fixed list, the
// settings' lists, words added): built on first use, completed by
// loadFileCategories. A name it lacks has the kind its formats give.
FileCategoryTable& fileCategoryTable();
void loadFileCategories(QSettings& store);
void destroyFileCategories();

uint32_t fileCategoryOf(const QString& path);
bool fileHasCategory(const QString& path, uint32_t mask);
// Whether the name's extension is that of a document of several pages the
// library renders (PDF).
bool isMultiPageDocument(const QString& path);
