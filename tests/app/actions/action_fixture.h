#pragma once
// Runs actions the way a batch does: an action element read from a script
// with the real catalogue, applied to an image file loaded by the library,
// the result written back; outside tools make inputs and judge outputs.
#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include "app/actions/catalogue.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imagesave.h"
#include "app/engine/scriptfile.h"
#include "app/xmp/xmpdocument.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "tests/support/library_environment.h"
#include "tests/support/program_run.h"

using ToolRun = ProgramEnd;

inline ToolRun runTool(const QString& name, const QStringList& args) {
    ToolRun r;
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) return r;
    QProcess p;
    p.start(program, args);
    return waitForProgram(&p, 60000);
}

// Starts the real program with args, without a display, its folders (app,
// user, machine) made under root.
inline void startBrimsel(QProcess* p, const QString& root, const QStringList& args) {
    p->setProcessEnvironment(brimselEnvironment(root));
    p->start(brimselProgram(), args);
}

// Waits for a program started above; status -1 when it did not end normally,
// with Qt's reason (did not start, crashed, timed out) before what it wrote.
inline ToolRun finishBrimsel(QProcess* p) { return waitForProgram(p, 300000); }

inline ToolRun runBrimsel(const QString& root, const QStringList& args) {
    QProcess p;
    startBrimsel(&p, root, args);
    return finishBrimsel(&p);
}

inline bool toolsPresent(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (QStandardPaths::findExecutable(QLatin1String(n)).isEmpty()) return false;
    return true;
}

inline QString identify(const QString& format, const QString& path) {
    return runTool(QStringLiteral("identify"), {QStringLiteral("-format"), format, path}).out.trimmed();
}

// Every tag of a file as "family-0 group:family-1 group:name" (one group
// when both are the same) -> value
// (lists joined with ", "), read by one exiftool run per file content.
inline QMap<QString, QString> exifToolTags(const QString& path) {
    static QHash<QByteArray, QMap<QString, QString>> cache;
    QFile f(path);
    const QByteArray key = f.open(QIODevice::ReadOnly)
                               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1) + path.toUtf8()
                               : QByteArray();
    const auto hit = cache.constFind(key);
    if (!key.isEmpty() && hit != cache.constEnd()) return hit.value();
    QMap<QString, QString> tags;
    const ToolRun r = runTool(QStringLiteral("exiftool"),
                              {QStringLiteral("-j"), QStringLiteral("-n"), QStringLiteral("-a"), QStringLiteral("-G0:1"), path});
    const QJsonArray all = QJsonDocument::fromJson(r.out.toUtf8()).array();
    const QJsonObject object = all.isEmpty() ? QJsonObject() : all.first().toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        QStringList items;
        if (it.value().isArray()) {
            for (const QJsonValue& v : it.value().toArray()) items << v.toVariant().toString();
        } else {
            items << it.value().toVariant().toString();
        }
        tags.insert(it.key(), items.join(QStringLiteral(", ")));
    }
    if (!key.isEmpty()) cache.insert(key, tags);
    return tags;
}

// One tag as "-Group:Name" (either group family; Name "all" joins every tag
// of the group); empty when absent.
inline QString exifTool(const QString& tag, const QString& path) {
    const QString wanted = tag.mid(tag.startsWith(QLatin1Char('-')) ? 1 : 0);
    const QString group = wanted.section(QLatin1Char(':'), 0, 0), name = wanted.section(QLatin1Char(':'), 1);
    QStringList found;
    const QMap<QString, QString> tags = exifToolTags(path);
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
        // "IPTC:Keywords" when both families name the same group.
        QStringList parts = it.key().split(QLatin1Char(':'));
        const QString tagName = parts.takeLast();
        if (!parts.contains(group)) continue;
        if (name == QLatin1String("all") || tagName == name) found << it.value();
    }
    return found.join(QStringLiteral(", "));
}

class ActionScriptTest : public PrivateLibraryTest {
protected:
    void SetUp() override {
        PrivateLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        xmpInitialize();
        catalogue = createActionCatalogue();
    }
    void TearDown() override {
        for (BitmapRecord* bm : loaded) {
            bitmapFree(bm);
            delete bm;
        }
        qDeleteAll(catalogue);
        PrivateLibraryTest::TearDown();
    }

    QString file(const QString& name) const { return dir.filePath(name); }

    // The one action of a script holding element.
    ActionInstance scriptAction(const QByteArray& element) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarvel_script version=\"1.0\" name=\"t\">\n" +
                         element + "\n<Output format=\"png\"/>\n</Tarvel_script>\n";
        QBuffer buffer(&xml);
        QString scriptName;
        QList<FormatSettings> formats;
        ActionParams output, options;
        const QList<ActionInstance> actions =
            readScriptFromDevice(&buffer, &scriptName, catalogue, &formats, &output, &options);
        EXPECT_EQ(actions.size(), 1) << element.constData();
        return actions.isEmpty() ? ActionInstance() : actions.first();
    }

    // A bitmap with its metadata and comment, freed with the fixture.
    BitmapRecord* load(const QString& path) {
        BitmapRecord* bm = new BitmapRecord;
        std::memset(bm, 0, sizeof *bm);
        loaded.append(bm);
        LoadParams params;
        loadParamsInit(&params);
        params.flags |= kLoadMetadata | kLoadComments;
        EXPECT_EQ(imageLoad(QFile::encodeName(path).constData(), bm, &params, nullptr), kImageOk) << path.toStdString();
        return bm;
    }

    // Loads path, applies the element's action and writes the result to out
    // (its format from the extension); the action's answer.
    bool applyToFile(const QByteArray& element, const QString& path, const QString& out) {
        const ActionInstance action = scriptAction(element);
        BitmapRecord* bm = load(path);
        if (!action.prototype || !bm->pixels) return false;
        ApplyContext context;
        context.counter = 1;
        context.outputName = QFileInfo(out).fileName();
        const bool answer = action.prototype->apply(path, bm, action.params, &context).ok;
        save(bm, out);
        return answer;
    }

    void save(BitmapRecord* bm, const QString& out) {
        const QString suffix = QFileInfo(out).suffix().toLower();
        const int format = formatIndexByName(suffix == QLatin1String("jpg") ? "jpeg" : suffix.toLatin1().constData());
        SaveRequest request;
        defaultFormatOptions().write.toSaveParams(&request, format, 3, 0);
        request.params.keepExif = request.params.keepIptc = request.params.keepXmp = 1;
        EXPECT_EQ(saveImage(out, bm, request), kImageOk) << out.toStdString();
    }

    // Pixels that differ by more than fuzz percent, by ImageMagick; -1 when
    // the sizes differ or the comparison fails.
    static long differingPixels(const QString& a, const QString& b, const char* fuzz = "0%") {
        const ToolRun r = runTool(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"),
                                                              QStringLiteral("-fuzz"), QLatin1String(fuzz), a, b,
                                                              QStringLiteral("null:")});
        bool ok = false;
        const long n = r.err.trimmed().toLong(&ok);
        return r.ran && ok ? n : -1;
    }

    // The output (the last argument) in 8 bits a sample, as the library loads it.
    static bool convert(QStringList args) {
        args.insert(args.size() - 1, QStringLiteral("-depth"));
        args.insert(args.size() - 1, QStringLiteral("8"));
        const ToolRun r = runTool(QStringLiteral("convert"), args);
        return r.ran && r.status == 0;
    }

    QList<ProcessBase*> catalogue;
    QList<BitmapRecord*> loaded;
};
