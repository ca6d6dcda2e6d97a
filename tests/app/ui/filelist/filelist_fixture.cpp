/*
 * Gives the input-list tests a shared environment, set up once for the whole program, and the
 * helpers that build on it. Image, file and settings helpers work under the environment's root
 * folder, so they may run only after its SetUp. The pass helper starts work on a model and pumps
 * events until the loader reports a complete pass or time runs out.
 */
#include "filelist_fixture.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include "tests/support/private_app.h"
#include "app/core/settings/appsettings.h"
#include "app/ui/filelist/viewcolumns.h"
#include "app/core/settings/browsersettings.h"
#include "app/xmp/xmpdocument.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbloader.h"

namespace filelist_test {
namespace {

// The input list's tests also want the XMP toolkit, a folder for their
// files and default browser settings.
class Environment : public PrivateAppEnvironment {
public:
    Environment() : PrivateAppEnvironment("test_app_filelist") {}
    void SetUp() override {
        PrivateAppEnvironment::SetUp();
        xmpInitialize();
        QDir(root()).mkpath(QStringLiteral("files"));
        resetBrowserSettings();
    }
};

// Registered during static initialisation, before the tests run; GoogleTest owns the object, so it
// must not be deleted here.
Environment* const g_environment =
    static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

}  // namespace

QString scratchFolder() { return g_environment->root() + QStringLiteral("/files"); }

QString makeImage(const QString& name, int width, int height, QRgb colour) {
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    // The name alone decides: asking for an existing name with another size or colour returns the
    // first file unchanged.
    if (!QFile::exists(path)) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        image.save(path, "PNG");
    }
    return path;
}

QString makeFile(const QString& name) {
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    QFile file(path);
    // WriteOnly truncates, so reusing the name of an existing file empties it.
    file.open(QIODevice::WriteOnly);
    return path;
}

bool runPass(ItemModel& model, const std::function<void()>& start, int timeoutMs) {
    QEventLoop loop;
    bool finished = false;
    auto connection = QObject::connect(model.thumbLoaderThread(), &ThumbLoaderThread::loadFinished, &loop,
                                       [&](bool complete) {
                                           // An aborted pass is followed by the one that counts.
                                           if (!complete) return;
                                           finished = true;
                                           loop.quit();
                                       });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    start();
    // A pass that completed inside start has already called quit, which does nothing on a loop not
    // yet running; exec would then wait for the timer.
    if (!finished) loop.exec();
    QObject::disconnect(connection);
    drainEvents();
    return finished;
}

void drainEvents() {
    // Handling one event can post another, hence several rounds.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

void addNode(MetadataBlock** head, uint32_t kind, const QByteArray& bytes) {
    // Zeroed memory leaves next null, which ends the chain and stops the tail search below.
    auto* node = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
    node->kind = kind;
    node->size = int32_t(bytes.size());
    // The spare byte keeps the request above zero for empty input; size does not count it.
    node->data = static_cast<uint8_t*>(std::malloc(size_t(bytes.size()) + 1));
    std::memcpy(node->data, bytes.constData(), size_t(bytes.size()));
    MetadataBlock** tail = head;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

void resetBrowserSettings() {
    QSettings store(g_environment->root() + QStringLiteral("/browser.ini"), QSettings::IniFormat);
    store.clear();
    BrowserSettings::instance().load(store, readViewColumns);
}

}  // namespace filelist_test
