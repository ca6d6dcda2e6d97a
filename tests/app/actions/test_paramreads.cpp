// Every action reads each key of its table as the table's kind: a switch a
// preset gives as "true" or "false" reads as on or off, a number is read as a
// number and a colour as a colour, never through another kind's reader. The
// keys come as the script reader hands them over: text, every key filled in.
#include "paint_support.h"

#include <QImage>
#include <QStringList>

#include <cstring>
#include <memory>
#include <vector>

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "app/core/io/imageload.h"
#include "lib/core/load.h"

namespace {
struct Read {
    QByteArray key;
    ParamRead how;
    QVariant value;
};
std::vector<Read>* g_reads = nullptr;

void recordRead(const char* key, ParamRead how, const QVariant& value) {
    if (g_reads) g_reads->push_back({QByteArray(key ? key : ""), how, value});
}

// Values an action needs before it reads its other keys: a file to draw, a
// table to look colours up in. {SOURCE} and {CLUT} stand for such files.
const struct {
    const char* action;
    const char* key;
    const char* value;
} kNeeds[] = {
    {"Watermark", "filename", "{SOURCE}"},
    {"Add mask", "filename", "{SOURCE}"},
    {"Film Simulation", "clut", "{CLUT}"},
    {"Text", "text", "Ab"},
    {"Text", "fontName", "DejaVu Sans"},
    {"XMP", "dc_title", "Harbour"},
};

// Keys only the panel keeps: the action has no use for them.
const struct {
    const char* action;
    const char* key;
} kPanelOnly[] = {
    {"Canvas resize", "ratio"},
};

bool panelOnly(const char* action, const char* key) {
    for (const auto& p : kPanelOnly)
        if (std::strcmp(p.action, action) == 0 && std::strcmp(p.key, key) == 0) return true;
    return false;
}

bool readerFits(ParamKind kind, ParamRead how) {
    switch (kind) {
        case ParamKind::Integer:
        case ParamKind::Number: return how == ParamRead::Int || how == ParamRead::Double;
        case ParamKind::Switch: return how == ParamRead::Bool;
        case ParamKind::Colour: return how == ParamRead::Colour;
        case ParamKind::Text:
        case ParamKind::TextList: return how == ParamRead::Stored;
    }
    return false;
}

const char* readerName(ParamRead how) {
    switch (how) {
        case ParamRead::Stored: return "as stored";
        case ParamRead::Int: return "paramInt";
        case ParamRead::Double: return "paramDouble";
        case ParamRead::Bool: return "paramBool";
        case ParamRead::Colour: return "a colour reader";
    }
    return "?";
}

class ParamReads : public paintsupport::PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        catalogue = createActionCatalogue();
        source = dir.filePath(QStringLiteral("in.png"));
        QImage picture(12, 8, QImage::Format_RGB32);
        picture.fill(QColor(112, 90, 40));
        ASSERT_TRUE(picture.save(source));
        clut = dir.filePath(QStringLiteral("lookup_plain.png"));
        QImage table(512, 512, QImage::Format_RGB32);
        table.fill(QColor(10, 200, 30));
        ASSERT_TRUE(table.save(clut));
        setParamReadObserver(recordRead);
    }
    void TearDown() override {
        setParamReadObserver(nullptr);
        g_reads = nullptr;
        qDeleteAll(catalogue);
        PaintTest::TearDown();
    }

    const ProcessBase* action(const char* name) const {
        for (const ProcessBase* p : catalogue)
            if (std::strcmp(p->name(), name) == 0) return p;
        return nullptr;
    }

    // The parameters a preset naming only key (or nothing) hands the action.
    ActionParams presetParams(const ProcessBase* a, const char* key = nullptr, const char* value = nullptr) const {
        ActionParams params;
        for (const auto& need : kNeeds) {
            if (std::strcmp(need.action, a->name()) != 0) continue;
            QString text = QString::fromUtf8(need.value);
            text.replace(QLatin1String("{SOURCE}"), source).replace(QLatin1String("{CLUT}"), clut);
            params.valueRef(need.key) = text;
        }
        if (key) params.valueRef(key) = QString::fromUtf8(value);
        completeActionParams(a->name(), a->paramRules(), &params);
        return params;
    }

    // Everything a batch and the script export read, on a small picture.
    std::vector<Read> run(const ProcessBase* a, const ActionParams& params) const {
        std::vector<Read> reads;
        g_reads = &reads;
        BitmapRecord image{};
        EXPECT_EQ(loadImageDefault(source, &image, nullptr), kImageOk);
        ImageInfoRecord info{};
        info.width = image.width;
        info.height = image.height;
        info.bits = 24;
        a->predictSize(&info, params);
        int32_t w = 0, h = 0;
        a->shrinkTarget(image.width, image.height, 72, params, &w, &h);
        ApplyContext context;
        context.outputName = QStringLiteral("in.jpg");
        a->apply(source, &image, params, &context);
        a->commandLineArgs(params);
        bitmapFree(&image);
        g_reads = nullptr;
        return reads;
    }

    QList<ProcessBase*> catalogue;
    QString source, clut;
};

TEST_F(ParamReads, EverySwitchReadsAsGivenAndEveryKeyThroughItsKindsReader) {
    QStringList faults;  // "action: key ..." for each read that does not fit
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ProcessBase* a = action(entries[i].name);
        ASSERT_NE(a, nullptr) << entries[i].name;
        const QString name = QString::fromUtf8(a->name());
        const ActionParamRule* rules = a->paramRules();
        for (const Read& r : run(a, presetParams(a))) {
            const ActionParamRule* rule = findParamRule(rules, r.key.constData());
            if (!rule)
                faults << QStringLiteral("%1: reads \"%2\", which its table lacks")
                              .arg(name, QString::fromLatin1(r.key));
            else if (!readerFits(rule->kind, r.how))
                faults << QStringLiteral("%1: %2 read %3").arg(name, QString::fromLatin1(r.key),
                                                               QLatin1String(readerName(r.how)));
        }
        for (const ActionParamRule* rule = rules; rule && rule->key; ++rule) {
            if (rule->kind != ParamKind::Switch || panelOnly(a->name(), rule->key)) continue;
            for (const bool on : {true, false}) {
                const QString given = QStringLiteral("%1: %2=%3").arg(name, QLatin1String(rule->key),
                                                                      QLatin1String(on ? "true" : "false"));
                int seen = 0;
                for (const Read& r : run(a, presetParams(a, rule->key, on ? "true" : "false"))) {
                    if (r.key != rule->key) continue;
                    ++seen;
                    if (r.how != ParamRead::Bool || r.value.toBool() != on)
                        faults << given + QStringLiteral(" read %1 as %2")
                                              .arg(QLatin1String(readerName(r.how)), r.value.toString());
                }
                if (!seen) faults << given + QStringLiteral(" never read");
            }
        }
    }
    faults.removeDuplicates();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}
}  // namespace
