#pragma once
// The one place where output naming reaches the placeholder engine.
#include <QString>

struct BitmapRecord;
struct MetadataBlock;
class ImageInfo;

// What a name template may read about the page being named.
struct NameSource {
    const BitmapRecord* bitmap = nullptr;
    const ImageInfo* loadedInfo = nullptr;
    const ImageInfo* predictedInfo = nullptr;
    MetadataBlock* metadata = nullptr;
    int counter = 0;  // start index + counter value - 1
};

typedef QString (*OutputTemplateExpander)(const QString& nameTemplate, const QString& inputFolder,
                                          const QString& inputName, const NameSource& source);

// Expands a file-name template for one page.
QString expandOutputTemplate(const QString& nameTemplate, const QString& inputFolder, const QString& inputName,
                             const NameSource& source);
// Puts another expander in place (tests); null restores the placeholder engine.
void setOutputTemplateExpander(OutputTemplateExpander expander);
