#pragma once
// What one expansion reads repeatedly about its file, found or parsed once:
// the image information, the metadata chain, the XMP tree and the Exif tree.
#include <QString>

#include <memory>

struct ExifDirectories;
struct ImageInfoRecord;
struct MetadataBlock;
struct TemplateData;
class XmpDocument;

class PlaceholderContext {
public:
    // path: the file's full path ('/' separators); data must outlive the context.
    PlaceholderContext(const TemplateData& data, const QString& path);
    ~PlaceholderContext();
    PlaceholderContext(const PlaceholderContext&) = delete;
    PlaceholderContext& operator=(const PlaceholderContext&) = delete;

    const TemplateData& data;
    const QString path;
    // Output names: texts read from the file may not shape the path.
    const bool fileNameMode;

    // Null when no source holds it.
    const ImageInfoRecord* info();
    const MetadataBlock* chain();
    const XmpDocument* xmp();
    const ExifDirectories* exifTree();

private:
    bool m_infoFound = false;
    const ImageInfoRecord* m_info = nullptr;
    bool m_xmpLoaded = false;
    std::unique_ptr<XmpDocument> m_xmp;
    bool m_exifParsed = false;
    ExifDirectories* m_exif = nullptr;
};
