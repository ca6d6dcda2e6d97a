#include "app/engine/convertthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "app/core/appsettings.h"
#include "app/core/fileattribute.h"
#include "app/core/formatoptions.h"
#include "app/core/imageinfo.h"
#include "app/core/imageload.h"
#include "app/core/imagesave.h"
#include "app/core/knownformats.h"
#include "app/core/loadrequest.h"
#include "app/engine/outputtemplate.h"
#include "app/engine/saveconverted.h"
#include "lib/core/format_table.h"
#include "lib/core/metadata_types.h"
#include "lib/ops/alpha.h"

namespace {

const QString kStop = QStringLiteral("stop");

// The write options' image kind: 1 black and white, 2 grey, 3 colour.
int imageKindOf(const BitmapRecord& bm) {
    if (bm.pixelType == kPixBilevel) return 1;
    if (bm.pixelType == kPixGrey) return 2;
    return 3;
}

QString defaultExtensionOf(int formatIndex) {
    const char* ext = formatDefaultExtension(formatIndex);
    return ext ? QString::fromUtf8(ext) : QString();
}

}  // namespace

int metaTypeIdMapInfo() {
    static const int id = qRegisterMetaType<ConvertThread::MapInfo>("ConvertThread::MapInfo");
    return id;
}

int metaTypeIdProcessBase() {
    static const int id = qRegisterMetaType<ProcessBase*>("ProcessBase*");
    return id;
}

ConvertThread::ConvertThread(const ConvertParams& p, QWidget* owner, QObject* parent)
    : QThread(parent), ownerWidget(owner), params(p) {
    metaTypeIdMapInfo();
}

ConvertThread::~ConvertThread() {
    stop();
    // A cancel answer sets the stop flag from inside: still wait for the run.
    if (QThread::currentThread() != this) wait();
}

void ConvertThread::stop() {
    if (stopRequested) return;
    if (watcher) {
        stopRequested = true;
        watcher->future().cancel();
        watcher->waitForFinished();
        return;
    }
    {
        QMutexLocker lock(&stopMutex);
        stopRequested = true;
    }
    {
        // A worker waiting for the overwrite answer must not wait forever.
        QMutexLocker lock(&answerMutex);
        answerCondition.wakeAll();
    }
    if (QThread::currentThread() != this) wait();
}

void ConvertThread::setOverwriteAnswer(int answer) {
    QMutexLocker lock(&answerMutex);
    overwriteAnswer = answer;
    answerReady = true;
    answerCondition.wakeOne();
}

int ConvertThread::askOverwrite(const QString& path) {
    QMutexLocker lock(&answerMutex);
    if (stopRequested) return AnswerCancel;
    answerReady = false;
    emit overwriteQuestion(path);
    while (!answerReady && !stopRequested) answerCondition.wait(&answerMutex);
    return answerReady ? overwriteAnswer : int(AnswerCancel);
}

QString ConvertThread::commonInputRoot() const {
    return ::commonInputRoot(params.files, params.keepFolder, params.keepParentFolder);
}

QString ConvertThread::firstOutputFolder() const {
    QMutexLocker lock(&folderMutex);
    return firstOutput;
}

void ConvertThread::setFirstOutputFolder(const QString& outputPath) {
    QMutexLocker lock(&folderMutex);
    if (!firstOutput.isEmpty() || outputPath.isEmpty()) return;
    firstOutput = outputPath.left(outputPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ConvertThread::settleClash(const QString& path, const QString& folder, const QString& name,
                                   const QString& extension, const PlannedNames& planned) {
    switch (params.overwrite) {
        case OverwriteReplace:
            ++overwrittenCount;
            return path;
        case OverwriteAsk:
            switch (askOverwrite(path)) {
                case AnswerCancel: return kStop;
                case AnswerYesToAll:
                    params.overwrite = OverwriteReplace;
                    ++overwrittenCount;
                    return path;
                case AnswerNo: return QString();
                case AnswerRename: return uniqueFileName(folder, name, extension, planned);
                default:
                    ++overwrittenCount;
                    return path;
            }
        case OverwriteRename: return uniqueFileName(folder, name, extension, planned);
        default: return QString();
    }
}

QString ConvertThread::outputFileName(const QString& inputPath, int counterValue, const BitmapRecord* bitmap,
                                      const ImageInfo* loadedInfo, const ImageInfo* predictedInfo,
                                      MetadataBlock* metadata, int formatIndex, const QString& root, int namePage,
                                      const PlannedNames& planned, int* error) {
    if (error) *error = 0;
    const int slash = inputPath.lastIndexOf(QLatin1Char('/'));
    const QString inputFolder = inputPath.left(slash + 1);
    const QString inputName = inputPath.mid(slash + 1);
    const int inputDot = inputName.lastIndexOf(QLatin1Char('.'));

    const QString chosenFolder = outputFolderFor(inputFolder, params.folder, root);
    QDir().mkpath(chosenFolder);
    QString folder = chosenFolder;

    const QString& nameTemplate = params.fileNameTemplate;
    QString name, extension;
    if (!nameTemplate.isEmpty()) {
        NameSource source;
        source.bitmap = bitmap;
        source.loadedInfo = loadedInfo;
        source.predictedInfo = predictedInfo;
        source.metadata = metadata;
        source.counter = params.startIndex + counterValue - 1;
        name = expandOutputTemplate(nameTemplate, inputFolder, inputName, source);
        name.replace(QLatin1Char(':'), QLatin1Char('-'));
        fillCounterRun(name, nameTemplate, folderCounters, chosenFolder);

        extension = inputDot < 0 ? QString() : inputName.mid(inputDot + 1);
        const bool sameFormat = loadedInfo && loadedInfo->valid && loadedInfo->info.formatIndex == formatIndex;
        if (extension.isEmpty() || !sameFormat || !params.keepExtension) extension = defaultExtensionOf(formatIndex);

        const QChar separator = QDir::separator();
        if (name.contains(separator) && nameTemplate.contains(separator)) {
            QString subFolder;
            splitTemplateFolders(name, subFolder, name);
            if (!subFolder.isEmpty()) {
                folder += subFolder;
                QDir().mkpath(folder);
            }
        } else {
            name.replace(QLatin1Char('/'), QLatin1Char('-'));
            name.replace(QLatin1Char('\\'), QLatin1Char('-'));
        }
    } else {
        name = inputDot < 0 ? inputName : inputName.left(inputDot);
        extension = defaultExtensionOf(formatIndex);
    }
    if (extension.isEmpty()) extension = defaultExtensionOf(formatIndex);
    // Pages converted one by one get a name each instead of meeting their own clash.
    if (namePage > 0) name += QStringLiteral("_p%1").arg(namePage);
    applyNameCase(params.nameCase, name, extension);

    const QString path = folder + name + QLatin1Char('.') + extension;
    debugPrintf(" Output <%s>\n", path.toLocal8Bit().constData());
    if (!isPathInside(path, chosenFolder)) {
        if (error) *error = kImageCannotCreate;
        return QString();
    }

    if (params.deleteOriginal && params.overwrite != OverwriteSkip && isSameFile(path, inputPath)) return path;
    if (!QFileInfo::exists(path) && !planned.contains(path)) return path;
    return settleClash(path, folder, name, extension, planned);
}

void ConvertThread::removeOriginal(int index, const QString& path) {
    // A failure keeps the file; the log says so.
    if (params.useRecycleBin) {
        if (!QFile::moveToTrash(path)) emit info(index, path, tr("The original could not be moved to the trash."));
    } else if (!QFile::remove(path)) {
        emit info(index, path, tr("The original could not be deleted."));
    }
}

void ConvertThread::fillPageLoadRequest(const QString& input, int page, LoadRequest* request) const {
    const ReadOptions& readOptions = params.formatOptions.read;
    readOptions.toLoadRequest(input, request, -1, false, false);
    request->params.flags |= kLoadComments | kLoadInfoTexts | kLoadMetadata;
    request->autoRotate = readOptions.useEXIFRotation;
    request->resetOrientation = readOptions.useEXIFRotation;
    request->params.page = page;
    request->params.iccFlags |= 0x1;
}

void ConvertThread::prepareSingleSave(BitmapRecord* bm, int outFormat, const QString& outputPath, SaveRequest* save) {
    params.formatOptions.write.toSaveParams(save, outFormat, imageKindOf(*bm), 0);
    if (params.keepIcc) save->params.flags |= kSaveKeepIcc;
    else
        save->params.flags &= ~uint32_t(kSaveKeepIcc);
    save->params.keepExif = save->params.keepIptc = save->params.keepXmp = params.keepMetadata ? 1 : 0;
    setFirstOutputFolder(outputPath);
    if (bm->bytesPerPixel == 4 && !formatAcceptsFourChannel(outFormat)) {
        static const uint8_t white[3] = {255, 255, 255};
        alphaFlatten(bm, nullptr, white);
    }
    ++writtenCount;
}

void ConvertThread::run() {
    const int n = params.files.size();
    int count = 0;
    const QString root = commonInputRoot();
    LoadRequest request;
    SaveRequest save;
    defaultSaveParams(&save);
    QElapsedTimer clock;
    clock.start();
    const WriteOptions& writeOptions = params.formatOptions.write;
    const bool nameFromFileFacts = templateNeedsOnlyFileFacts(params.fileNameTemplate);
    QString outputPath;
    MultiPageOutput* writer = nullptr;

    for (int index = 0; index < n; ++index) {
        if (stopRequested) break;
        const QString input = params.files.at(index);
        const MyFileAttribute facts(input);
        int pagesWanted = 1;
        bool isCopied = false;
        int lastResult = 0;
        bool anySaved = false, saveFailed = false, interrupted = false;

        for (int page = 0; page < pagesWanted; ++page) {
            if (stopRequested) {
                interrupted = true;
                break;
            }
            fillPageLoadRequest(input, page, &request);

            if (params.format != -1 && !params.deleteOriginal && params.overwrite == OverwriteSkip && !writer &&
                nameFromFileFacts) {
                debugPrintf("### Check SKIP \n");
                const QHash<QString, int> countersBefore = folderCounters;
                ImageInfo noInfo, noPrediction;
                int error = 0;
                const QString name = outputFileName(input, count + 1, nullptr, &noInfo, &noPrediction, nullptr,
                                                    params.format, root, -1, PlannedNames(), &error);
                if (name.isEmpty() && error == 0) {
                    ++count;
                    ++skippedCount;
                    emit saved(index, input, MapInfo(), ConvertSkippedExisting);
                    break;
                }
                folderCounters = countersBefore;
            }

            BitmapRecord bm{};
            ImageInfo info;
            const ImageResult loadResult = loadImage(input, &bm, request, &info);
            if (loadResult != kImageOk) {
                bitmapFree(&bm);
                lastResult = loadResult;
                emit loaded(index, input, MapInfo(), loadResult);
                continue;
            }
            ++loadedCount;
            const int pageCount = qMax(1, int(info.info.imageCount));

            int outFormat = params.format;
            if (outFormat == -1)
                outFormat = info.valid && formatCanWrite(info.info.formatIndex) ? int(info.info.formatIndex)
                                                                               : knownFormatIndex(KnownPng);
            const bool intoOneFile = pageCount > 1 && params.multipage && formatIsMultiPage(outFormat);
            if (page == 0) pagesWanted = params.allPages || intoOneFile ? pageCount : 1;
            if (stopRequested) {
                bitmapFree(&bm);
                interrupted = true;
                break;
            }
            const int namePage = !writer && pageCount > 1 && params.allPages && !intoOneFile ? page + 1 : -1;

            MapInfo map;
            map.insert("page", pageCount > 1 ? page + 1 : -1);
            map.insert("width", bm.width);
            map.insert("height", bm.height);
            map.insert("bpp", int(bm.bitsPerComponent) * int(bm.components));
            emit loaded(index, input, map, 0);
            if (info.info.bits > 8)
                emit this->info(index, input, tr("WARNING: Image will be converted to 24-bit RGB (8bits per channel)"));

            MetadataBlock* metadata = metadataCopyChain(bm.metadata);
            ApplyContext context;
            context.counter = params.startIndex + count;
            int nameError = 0;
            if (!writer) {
                ImageInfo predicted(info);
                for (const ActionInstance& action : params.actions) {
                    if (stopRequested) break;
                    action.prototype->predictSize(&predicted.info, action.params);
                }
                ++count;
                outputPath = outputFileName(input, count, &bm, &info, &predicted, metadata, outFormat, root, namePage,
                                            PlannedNames(), &nameError);
                if (outputPath == kStop) {
                    stopRequested = true;
                    outputPath.clear();
                }
            }
            metadataFreeChain(&metadata);
            if (stopRequested) {
                bitmapFree(&bm);
                interrupted = true;
                break;
            }

            context.outputName = pathParts(outputPath).fileName();
            for (const ActionInstance& action : params.actions) {
                if (stopRequested) break;
                action.prototype->apply(input, &bm, action.params, &context);
                debugPrintf("==> %s \n", action.prototype->name());
            }

            if (params.overwrite == OverwriteReplace && facts.isReadOnly() && !outputPath.isEmpty() &&
                isSameFile(outputPath, input)) {
                bitmapFree(&bm);
                emit saved(index, outputPath, MapInfo(), ConvertReadOnlyTarget);
                ++skippedCount;
                --overwrittenCount;
                continue;
            }
            if (stopRequested) {
                bitmapFree(&bm);
                interrupted = true;
                break;
            }

            if (writer) {
                writeOptions.toSaveParams(&save, outFormat, imageKindOf(bm), 0);
                lastResult = addMultiPage(writer, &bm, save.params);
                anySaved = true;
                saveFailed |= lastResult != kImageOk;
            } else if (nameError) {
                lastResult = nameError;
                saveFailed = true;
                emit saved(index, input, MapInfo(), nameError);
            } else if (outputPath.isEmpty()) {
                ++skippedCount;
                --overwrittenCount;
                emit saved(index, input, MapInfo(), ConvertSkippedExisting);
            } else if (intoOneFile) {
                writeOptions.toSaveParams(&save, outFormat, imageKindOf(bm), 0);
                writer = openMultiPageWriter(outputPath, pageCount, save.params);
                ++writtenCount;
                if (!writer) {
                    lastResult = kImageCannotCreate;
                    saveFailed = true;
                    emit saved(index, outputPath, MapInfo(), lastResult);
                } else {
                    lastResult = addMultiPage(writer, &bm, save.params);
                    anySaved = true;
                    saveFailed |= lastResult != kImageOk;
                }
            } else {
                prepareSingleSave(&bm, outFormat, outputPath, &save);
                auto settleFallback = [this](const QString& path) {
                    const PathParts parts = pathParts(path);
                    const QString settled =
                        settleClash(path, parts.folder, parts.baseName, parts.extension, PlannedNames());
                    if (settled == kStop) {
                        stopRequested = true;
                        return QString();
                    }
                    return settled;
                };
                lastResult = saveConvertedImage(input, outputPath, &bm, save, params.keepSmaller, isCopied,
                                                params.multiResOutputs, settleFallback);
                anySaved = true;
                saveFailed |= lastResult != kImageOk;
                if (lastResult == kImageOk) {
                    if (params.keepOriginalDate) facts.apply(outputPath, MyFileAttribute::ApplyAllTimes);
                    map.insert("isize", int(qMin<qint64>(info.info.fileSize, INT_MAX)));
                    map.insert("osize", int(qMin<qint64>(QFileInfo(outputPath).size(), INT_MAX)));
                    map.insert("is_copied", isCopied ? 1 : 0);
                }
                emit saved(index, outputPath, map, lastResult);
            }
            bitmapFree(&bm);
        }

        if (writer) {
            const ImageResult closed = closeMultiPageWriter(writer);
            writer = nullptr;
            if (closed != kImageOk) {
                lastResult = closed;
                saveFailed = true;
            }
            if (params.keepOriginalDate && lastResult == kImageOk)
                facts.apply(outputPath, MyFileAttribute::ApplyAccessWrite);
            emit saved(index, outputPath, MapInfo(), lastResult);
        }

        if (params.deleteOriginal && anySaved && !saveFailed && !interrupted && !isCopied && !outputPath.isEmpty() &&
            !isSameFile(input, outputPath))
            removeOriginal(index, input);

        const qint64 elapsed = clock.elapsed();
        emit progress(index * 100 / n, n - index, int(elapsed * (n - index) / (index + 1)));
    }
}
