#include "app/engine/outputtemplate.h"

#include <atomic>

#include "app/core/io/imageinfo.h"
#include "app/core/files/templatedata.h"
#include "app/metadata/templateexpand.h"
#include "lib/core/bitmap.h"

namespace {

QString expandWithPlaceholders(const QString& nameTemplate, const QString& inputFolder, const QString& inputName,
                               const NameSource& source) {
    TemplateData data(inputFolder + inputName);
    data.counter = source.counter;
    data.slashInDates = 0;  // a date must not open a folder
    data.imageInfo = source.loadedInfo;
    data.metadata = source.metadata;
    if (source.bitmap)
        data.comment = source.bitmap->comment;
    else if (source.loadedInfo && source.loadedInfo->valid)
        data.comment = source.loadedInfo->info.comment;
    data.predictedInfo = source.predictedInfo;
    QString out;
    expandTemplate(nameTemplate, &out, inputFolder, inputName, data);
    return out;
}

std::atomic<OutputTemplateExpander> currentExpander{nullptr};

}  // namespace

QString expandOutputTemplate(const QString& nameTemplate, const QString& inputFolder, const QString& inputName,
                             const NameSource& source) {
    OutputTemplateExpander expander = currentExpander.load();
    if (!expander) expander = expandWithPlaceholders;
    return expander(nameTemplate, inputFolder, inputName, source);
}

void setOutputTemplateExpander(OutputTemplateExpander expander) { currentExpander.store(expander); }
