// The action preview: the chain applied on the preview worker gives what the
// batch writes, quick re-requests leave only the newest result, and the
// worker always ends with its window.
#include <QImage>
#include <QPainter>
#include <QLinearGradient>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "app/actions/catalogue.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/previewthread.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "../event_wait.h"
#include "gui_fixture.h"
#include "window_helpers.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Draws a gradient from corner to corner, so that neighbouring areas differ and a wrong scale or a
// shifted picture shows in a pixel comparison. The path is returned so that a call can stand where
// a file name is needed.
QString gradientImage(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), g);
    // Drawing has to be ended before the image is saved.
    painter.end();
    image.save(path, "PNG");
    return path;
}

using PreviewTest = GuiTest;

TEST_F(PreviewTest, ThePreviewOfATwoActionChainEqualsTheBatchOutput) {
    QTemporaryDir dir;
    const QString a = gradientImage(dir.filePath(QStringLiteral("a.png")), 120, 80);
    gradientImage(dir.filePath(QStringLiteral("b.png")), 60, 90);
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(dialog.get());
    dialog->setConvertWidget(w);
    w->argMessage({a, dir.filePath(QStringLiteral("b.png")), QStringLiteral("-output=") + dir.filePath(QStringLiteral("out"))});
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    // Each round adds an action through the menu and then sets the parameters of the last entry,
    // so the list keeps the order of the loop: 120x80 becomes 60x40 and then 25x17, the height of
    // 16.67 being rounded.
    for (const ActionParams& p : {fitResize(60, 60), fitResize(25, 25)}) {
        modal::queueAnswer(chooseAction("Resize"));
        QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
        static_cast<ConvertActionPanelItem*>(list->entries().last())->setParams(p);
    }
    ASSERT_EQ(list->entries().size(), 2);
    EXPECT_EQ(w->previewSource().width(), 120) << "the first file of the list is previewed";
    EXPECT_FALSE(child<QWidget>(w, "tbPrevious")->isEnabled());
    EXPECT_TRUE(child<QWidget>(w, "tbNext")->isEnabled());

    w->onUpdate();
    // Width 25 occurs only after both actions; the source has 120 and the first step gives 60, so
    // neither can end the wait early.
    ASSERT_TRUE(runEventsUntil([w] { return !w->previewImage().isNull() && w->previewImage().width() == 25; }, 10000));
    // QImage compares formats as well as pixels, so the preview and the written file are both
    // converted to RGB32.
    const QImage preview = w->previewImage().toQImage(QRect(), false).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(w->previewSource().width(), 120) << "the source stays as loaded";

    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("png"));
    // With the bare name the result of a.png is out/a.png, the file read back below.
    child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QStringLiteral("{Filename}"));
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil(
        [w] { return child<QPlainTextEdit>(w, "teLog")->toPlainText().contains(QStringLiteral("Finished at: ")); },
        30000));
    const QImage written = QImage(dir.filePath(QStringLiteral("out/a.png"))).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(written.size(), QSize(25, 17));
    EXPECT_EQ(preview, written);

    // Next shows the second file.
    QTest::mouseClick(child<QToolButton>(w, "tbNext"), Qt::LeftButton);
    // The second file is 60x90, so its height tells it from the first, and as it is the last one
    // there is no next.
    EXPECT_EQ(w->previewSource().height(), 90);
    EXPECT_FALSE(child<QWidget>(w, "tbNext")->isEnabled());
}

TEST_F(PreviewTest, RapidRequestsLeaveOnlyTheNewestResultAndNoThreadBehind) {
    QTemporaryDir dir;
    Bitmap source;
    ASSERT_EQ(source.loadWithDefaults(gradientImage(dir.filePath(QStringLiteral("s.png")), 400, 300), nullptr), kImageOk);
    const QList<ProcessBase*> catalogue = createActionCatalogue();
    ProcessBase* resize = nullptr;
    for (ProcessBase* p : catalogue)
        if (qstrcmp(p->name(), "Resize") == 0) resize = p;
    ASSERT_NE(resize, nullptr);
    {
        // The block ends the thread before the catalogue is deleted, because its jobs refer to the
        // resize action owned there.
        DlgConvertThread thread;
        QList<Bitmap> results;
        // Declared after the list, so destroyed before it: its connection is gone by the time the
        // list is.
        QObject receiver;  // results arrive queued in this thread, as in the window
        QObject::connect(&thread, &DlgConvertThread::processFinished, &receiver, [&](const Bitmap& b) { results << b; });
        // Twenty jobs follow each other without waiting. Earlier ones may or may not deliver, but
        // the last must: 400x300 fitted into 200x200 is 200 wide.
        for (int size = 10; size <= 200; size += 10)
            thread.setJob(QString(), source, {ActionInstance{resize, fitResize(size, size)}});
        ASSERT_TRUE(runEventsUntil([&] { return !results.isEmpty() && results.last().width() == 200; }, 10000));
        // Gives a late result of an older job the time to arrive and be noticed.
        runEventsFor(200);
        EXPECT_EQ(results.last().width(), 200) << "nothing older arrives after the newest";
        EXPECT_EQ(source.width(), 400) << "the shared source is never changed";

        // An abandoned job gives nothing; the thread still ends with its owner.
        results.clear();
        thread.setJob(QString(), source, {ActionInstance{resize, fitResize(50, 50)}});
        thread.abort();
        runEventsFor(200);
        // The worker may have finished the job before abort() was called, so one result is
        // allowed.
        EXPECT_LE(results.size(), 1);
        // abort() drops the job and not the worker, which stays ready for the next one.
        EXPECT_TRUE(thread.isRunning());
    }
    qDeleteAll(catalogue);
}

}  // namespace
