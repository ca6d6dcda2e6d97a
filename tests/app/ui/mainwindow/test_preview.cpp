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

#include "app/core/settings/appsettings.h"
#include "app/actions/catalogue.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mybitmapwidget.h"
#include "app/ui/window/smallwidgets.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/previewcontroller.h"
#include "app/ui/mainwindow/previewthread.h"
#include "app/ui/window/convertdialog.h"
#include "app/ui/window/formatlists.h"
#include "app/ui/window/historycombos.h"
#include "tests/support/event_wait.h"
#include "gui_fixture.h"
#include "window_helpers.h"

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWheelEvent>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Drives a real conversion window through its named child widgets and checks what its preview
// shows, then tests the preview worker on its own. The helper here paints a diagonal gradient, so
// resampled or shifted pixels differ, and the tests give their pictures different sizes so that a
// width or height tells which file or result is on view. Loading a source is checked straight
// after the action that caused it, while results of the action chain come from the worker and are
// awaited by running the event loop. Modal dialogs and menus are answered from a queue, so an
// answer has to be queued before the step that opens the dialog.
QString gradientImage(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), g);
    painter.end();
    image.save(path, "PNG");
    return path;
}

using PreviewTest = GuiTest;

// Both paths start from the same 120x80 file with the same two steps: fitting into 60x60 gives
// 60x40, and fitting that into 25x25 gives 25 by 16.67, rounded to 25x17. A single fit into 25x25
// would reach the same size, so only the pixel comparison at the end shows that the preview and
// the batch ran the same chain.
TEST_F(PreviewTest, ThePreviewOfATwoActionChainEqualsTheBatchOutput) {
    QTemporaryDir dir;
    const QString a = gradientImage(dir.filePath(QStringLiteral("a.png")), 120, 80);
    gradientImage(dir.filePath(QStringLiteral("b.png")), 60, 90);
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
    dialog->setConvertWidget(w);
    // The output goes to a folder of its own, so that the batch cannot write over a.png, which is
    // also the preview's source.
    w->argMessage({a, dir.filePath(QStringLiteral("b.png")), QStringLiteral("-output=") + dir.filePath(QStringLiteral("out"))});
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    for (const ActionParams& p : {fitResize(60, 60), fitResize(25, 25)}) {
        modal::queueAnswer(chooseAction("Resize"));
        QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
        // The new action is taken to be the last entry, so the parameters must be set before the
        // next one is added.
        static_cast<ConvertActionPanelItem*>(list->entries().last())->setParams(p);
    }
    ASSERT_EQ(list->entries().size(), 2);
    EXPECT_EQ(w->previewSource().width(), 120) << "the first file of the list is previewed";
    EXPECT_FALSE(child<QWidget>(w, "tbPrevious")->isEnabled());
    EXPECT_TRUE(child<QWidget>(w, "tbNext")->isEnabled());

    w->preview()->onUpdate();
    // Waiting for a width of 25, not just for any picture, passes over a result of the first
    // action alone, which would be 60 wide.
    ASSERT_TRUE(runEventsUntil([w] { return !w->previewImage().isNull() && w->previewImage().width() == 25; }, 10000));
    // QImage calls two images of different formats unequal even when they look the same, so both
    // sides are brought to RGB32 before they are compared.
    const QImage preview = w->previewImage().toQImage(QRect(), false).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(w->previewSource().width(), 120) << "the source stays as loaded";

    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("png"));
    // With this template the output keeps the source's base name, which is why the result is
    // looked for as out/a.png below.
    child<MyTemplateComboEdit>(w, "cbFilename")->setTemplate(QStringLiteral("{Filename}"));
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    // The batch runs on after the click returns. Its closing log line is the sign that the file
    // has been written; reading out/a.png earlier could find nothing or a part of it.
    ASSERT_TRUE(runEventsUntil(
        [w] { return child<QPlainTextEdit>(w, "teLog")->toPlainText().contains(QStringLiteral("Finished at: ")); },
        30000));
    const QImage written = QImage(dir.filePath(QStringLiteral("out/a.png"))).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(written.size(), QSize(25, 17));
    EXPECT_EQ(preview, written);

    // Next shows the second file.
    QTest::mouseClick(child<QToolButton>(w, "tbNext"), Qt::LeftButton);
    EXPECT_EQ(w->previewSource().height(), 90);
    EXPECT_FALSE(child<QWidget>(w, "tbNext")->isEnabled());
}

// An action that cannot be carried out says so over the preview's picture;
// the batch then lists the file under the failed step, the action.
TEST_F(PreviewTest, AFailingActionIsSaidOverThePictureAndListedUnderItsStep) {
    QTemporaryDir dir;
    const QString a = gradientImage(dir.filePath(QStringLiteral("a.png")), 120, 80);
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
    dialog->setConvertWidget(w);
    w->argMessage({a, QStringLiteral("-output=") + dir.filePath(QStringLiteral("out"))});
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    // Top and bottom margins: 50 each are taller than the picture, 10 each fit.
    const auto cropMargins = [](int topAndBottom) {
        ActionParams margins;
        // The margins come off an 80 pixel high picture: 50 + 50 = 100 leaves nothing to keep,
        // while 10 + 10 = 20 leaves 60, the height awaited further down. The sides stay at 0, so
        // only the height decides whether the crop works.
        for (const auto& p : {std::make_pair("method", 1), std::make_pair("value_1", topAndBottom),
                              std::make_pair("value_2", topAndBottom), std::make_pair("value_3", 0),
                              std::make_pair("value_4", 0)})
            margins.valueRef(p.first) = p.second;
        return margins;
    };
    const ActionParams margins = cropMargins(50);
    modal::queueAnswer(chooseAction("Crop"));
    QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
    static_cast<ConvertActionPanelItem*>(list->entries().last())->setParams(margins);
    MyBitmapView* dst = child<MyBitmapWidget>(w, "wDstView")->view();
    w->preview()->onUpdate();
    // A failed chain brings no new size to wait for, so the message itself is the sign that the
    // worker has reported back.
    ASSERT_TRUE(runEventsUntil([dst] { return !dst->message().isEmpty(); }, 10000));
    EXPECT_TRUE(dst->message().contains(QStringLiteral("The action \"Crop\" failed"))) << dst->message().toStdString();
    EXPECT_TRUE(dst->message().contains(QStringLiteral("saves nothing"))) << dst->message().toStdString();
    EXPECT_FALSE(dst->bitmap().isNull()) << "the words stand over the picture, not in place of it";

    // A chain that works again clears the words.
    static_cast<ConvertActionPanelItem*>(list->entries().last())->setParams(cropMargins(10));
    w->preview()->onUpdate();
    ASSERT_TRUE(runEventsUntil([w] { return w->previewImage().height() == 60; }, 10000));
    EXPECT_TRUE(dst->message().isEmpty());

    // The failing margins are put back because the previous step left the chain in a working
    // state, and the batch is meant to meet the same failure as the preview did.
    static_cast<ConvertActionPanelItem*>(list->entries().last())->setParams(margins);
    selectFormatByName(child<QComboBox>(w, "cbFormat"), QStringLiteral("png"));
    QTest::mouseClick(child<QPushButton>(w, "pbConvert"), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([w] { return windowLog(w).contains(QStringLiteral("Finished at: ")); }, 30000));
    const QString log = windowLog(w);
    // The path has to follow the heading directly and end its line, so a match proves that the
    // file is listed under this step and not merely named somewhere in the log.
    EXPECT_TRUE(log.contains(QStringLiteral("Action error(s):\n") + a + QLatin1Char('\n'))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Saving error(s):"))) << log.toStdString();
}

// Alt + wheel on the result view, as the view would receive it.
void altWheel(QWidget* view, int delta, Qt::KeyboardModifiers modifiers = Qt::AltModifier) {
    const QPointF at(view->width() / 2, view->height() / 2);
    // The pixel delta stays null and the distance goes into the angle delta, as with an ordinary
    // mouse wheel, where 120 stands for one notch.
    QWheelEvent wheel(at, view->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, which lets the event live on the stack; posting it
    // would need one on the heap. The short run of the event loop afterwards takes care of
    // anything the view has queued.
    QApplication::sendEvent(view, &wheel);
    runEventsFor(20);
}

// Picks the context-menu entry with this text.
ModalAnswer chooseEntry(const QString& text) {
    // The text is captured by value because the answer runs only when a menu opens, long after
    // this function has returned. A question without a menu, or a menu without that entry, gets an
    // invalid QVariant, so nothing is picked.
    return [text](const ModalQuestion& q) -> QVariant {
        if (q.menu)
            for (QAction* a : q.menu->actions())
                if (a->text() == text) return QVariant::fromValue(a);
        return QVariant();
    };
}

// One window goes through the whole life of a list, and each stage starts from the state the one
// before it left: filling, zooming, stepping, removing an entry, showing a picture from elsewhere
// and opening an entry by double click. Moving a stage changes the positions expected after it.
TEST_F(PreviewTest, TheViewsShowSourceAndResultOfFilesAddedToTheList) {
    QTemporaryDir dir;
    const QString a = gradientImage(dir.filePath(QStringLiteral("a.png")), 120, 80);
    const QString b = gradientImage(dir.filePath(QStringLiteral("b.png")), 60, 90);
    const QString broken = dir.filePath(QStringLiteral("c.png"));
    {
        // The inner block closes the file, and so flushes it, before the list reads it. The name
        // ends in .png but the content is plain text, so the file is accepted into the list and
        // fails only on loading.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image");
    }
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
    dialog->setConvertWidget(w);
    dialog->resize(1000, 700);
    dialog->show();
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(1);
    MyBitmapView* src = child<MyBitmapWidget>(w, "wSrcView")->view();
    MyBitmapView* dst = child<MyBitmapWidget>(w, "wDstView")->view();
    EXPECT_TRUE(src->bitmap().isNull() && dst->bitmap().isNull()) << "an empty list previews nothing";

    child<FileListWidget>(w, "wFilelist")->addPaths({a, b, broken});
    ASSERT_EQ(w->inputFiles().size(), 3);
    ASSERT_FALSE(src->bitmap().isNull()) << "the first file of a filled list is previewed at once";
    EXPECT_EQ(src->bitmap().width(), 120);
    auto* list = child<ConvertActionPanel>(w, "apActionList");
    modal::queueAnswer(chooseAction("Resize"));
    QTest::mouseClick(child<QToolButton>(w, "tbAdd"), Qt::LeftButton);
    static_cast<ConvertActionPanelItem*>(list->entries().last())->setParams(fitResize(60, 60));
    w->preview()->onUpdate();
    ASSERT_TRUE(runEventsUntil([dst] { return !dst->bitmap().isNull() && dst->bitmap().width() == 60; }, 10000));
    EXPECT_EQ(src->bitmap().width(), 120) << "the source view keeps the image as loaded";
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("1/3"));
    EXPECT_EQ(child<ElidedLabel>(w, "lInfoFilename")->text(), QStringLiteral("a.png"));
    // Only %1 is replaced; the lone percent sign after it stays as text. The zoom is cut to a
    // whole number, not rounded, so 133.9 would have to read 133%.
    EXPECT_EQ(child<QLabel>(w, "lInfoZoom")->text(), QStringLiteral("%1%").arg(int(dst->zoomX())));

    // Zooming the result zooms the source along.
    QTest::mouseClick(child<QToolButton>(w, "tbZoomIn"), Qt::LeftButton);
    EXPECT_GT(dst->zoomX(), 100.0f);
    EXPECT_EQ(src->zoomX(), dst->zoomX());
    EXPECT_EQ(child<QLabel>(w, "lInfoZoom")->text(), QStringLiteral("%1%").arg(int(dst->zoomX())));
    // Once the source page has been shown, zooming the source zooms the result.
    w->preview()->onSwitchTab();
    EXPECT_EQ(child<QStackedWidget>(w, "stackedPreview")->currentIndex(), 0);
    const float before = src->zoomX();
    src->zoomIn();
    EXPECT_GT(src->zoomX(), before);
    EXPECT_EQ(dst->zoomX(), src->zoomX());
    // This second switch undoes the first, so that the wheel steps below start from the result
    // page again.
    w->preview()->onSwitchTab();

    // Alt + wheel steps through the list; backwards at the first entry and a
    // plain wheel leave the preview where it is.
    altWheel(dst, -120);
    // The sign gives the direction: -120 steps back, which the first entry has no room for, and
    // +120 steps forward.
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("1/3"));
    altWheel(dst, 120, Qt::NoModifier);
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("1/3"));
    altWheel(dst, 120);
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("2/3"));
    EXPECT_EQ(src->bitmap().height(), 90);

    // A file that does not load leaves both views empty and starts no pass.
    altWheel(dst, 120);
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("3/3"));
    EXPECT_TRUE(src->bitmap().isNull());
    // The views say why they are empty.
    for (MyBitmapView* view : {src, dst}) EXPECT_TRUE(view->message().startsWith(QStringLiteral("c.png cannot be shown: ")));
    w->preview()->onUpdate();
    // There is no event to wait for when nothing should happen, so a fixed time is given in which
    // a wrongly started pass could deliver its picture.
    runEventsFor(300);
    EXPECT_TRUE(dst->bitmap().isNull());

    // Removing it from the preview's menu previews the entry before it.
    modal::queueAnswer(chooseEntry(QStringLiteral("Remove file from filelist")));
    // The menu opens and is answered inside this call, so its effects can be checked on the next
    // line. The removed entry was 3 of 3, and the preview falls back to b.png, now 2 of 2.
    w->preview()->onContextMenuRequested(QPoint(10, 10));
    EXPECT_EQ(w->inputFiles(), (QStringList{a, b}));
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("2/2"));
    EXPECT_EQ(src->bitmap().height(), 90);
    EXPECT_TRUE(src->message().isEmpty());

    // A picture loaded from the menu replaces the list entry until the menu
    // turns back to the input files.
    const QString picture = gradientImage(dir.filePath(QStringLiteral("elsewhere.png")), 33, 44);
    modal::queueAnswer(chooseEntry(QStringLiteral("Load image...")));
    // Two questions follow one another here, first the menu and then the choice of file, and the
    // queue is used up in that order.
    modal::queueValue(picture);
    w->preview()->onContextMenuRequested(QPoint(10, 10));
    EXPECT_EQ(src->bitmap().width(), 33);
    EXPECT_TRUE(child<QLabel>(w, "lInfoIndex")->text().isEmpty());
    EXPECT_FALSE(child<QWidget>(w, "tbPrevious")->isEnabled());
    EXPECT_TRUE(child<QWidget>(w, "tbNext")->isEnabled());
    modal::queueAnswer(chooseEntry(QStringLiteral("Use image from input files")));
    w->preview()->onContextMenuRequested(QPoint(10, 10));
    // Turning back starts at the first entry, not at b.png, which was on view before the other
    // picture was loaded.
    EXPECT_EQ(child<QLabel>(w, "lInfoIndex")->text(), QStringLiteral("1/2"));
    EXPECT_EQ(src->bitmap().width(), 120);

    // A double-clicked entry opens in a view of its own; a file that does not
    // load opens nothing.
    int shownWidth = 0;
    // The three outcomes stay apart: 0 means no dialog with a bitmap view was opened, -1 that its
    // view was empty, and a positive number is the width shown. The variable is captured by
    // reference, which holds because the answer is used up before the test ends.
    modal::queueAnswer([&shownWidth](const ModalQuestion& q) {
        if (auto* frame = q.dialog ? q.dialog->findChild<MyBitmapWidget*>() : nullptr)
            shownWidth = frame->view()->bitmap().isNull() ? -1 : frame->view()->bitmap().width();
        return QVariant(0);
    });
    emit child<FileListWidget>(w, "wFilelist")->doubleClicked(broken);
    // The queued answer is still waiting, which proves that the broken file opened no dialog. The
    // same answer then serves the good file.
    EXPECT_EQ(modal::pendingAnswers(), 1);
    emit child<FileListWidget>(w, "wFilelist")->doubleClicked(a);
    EXPECT_EQ(shownWidth, 120);
}

// The widths 20, 30 and 40 tell the three files apart, so the last check can compare the picture
// on view with the first row's file, whichever the sort puts there.
TEST_F(PreviewTest, ThePositionFollowsThePreviewedFileThroughASort) {
    QTemporaryDir dir;
    const QString a = gradientImage(dir.filePath(QStringLiteral("a.png")), 20, 10);
    const QString b = gradientImage(dir.filePath(QStringLiteral("b.png")), 30, 10);
    const QString c = gradientImage(dir.filePath(QStringLiteral("c.png")), 40, 10);
    auto dialog = std::make_unique<ConvertDialog>();
    auto* w = new DlgConvert(*AppSettings::instance(), dialog.get());
    dialog->setConvertWidget(w);
    dialog->show();
    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(1);
    child<FileListWidget>(w, "wFilelist")->addPaths({a, b, c});
    auto* index = child<QLabel>(w, "lInfoIndex");
    ASSERT_EQ(index->text(), QStringLiteral("1/3"));

    w->inputModel()->sort(0, Qt::DescendingOrder);
    const int row = w->inputFiles().indexOf(a);
    // If the file had stayed at row 0, the label would read 1/3 without having followed anything.
    // Rows count from 0 and the label from 1, so row 2 has to show as 3/3.
    ASSERT_GT(row, 0) << "the sort moved the previewed file";
    EXPECT_EQ(index->text(), QStringLiteral("%1/3").arg(row + 1));
    EXPECT_EQ(child<ElidedLabel>(w, "lInfoFilename")->text(), QStringLiteral("a.png"));
    // The first-picture button goes to what is now the first row.
    QTest::mouseClick(child<QToolButton>(w, "tbFirst"), Qt::LeftButton);
    EXPECT_EQ(index->text(), QStringLiteral("1/3"));
    EXPECT_EQ(child<ElidedLabel>(w, "lInfoFilename")->text(),
              QFileInfo(w->inputFiles().first()).fileName());
    EXPECT_EQ(child<MyBitmapWidget>(w, "wSrcView")->view()->bitmap().width(),
              QImage(w->inputFiles().first()).width());
}

TEST_F(PreviewTest, RapidRequestsLeaveOnlyTheNewestResultAndNoThreadBehind) {
    QTemporaryDir dir;
    Bitmap source;
    ASSERT_EQ(source.loadWithOptions(gradientImage(dir.filePath(QStringLiteral("s.png")), 400, 300), ReadOptions(), nullptr), kImageOk);
    // The actions belong to this test and the jobs only point to them. The thread therefore lives
    // in an inner block that ends before qDeleteAll; otherwise the worker could still be using a
    // deleted action.
    const QList<ProcessBase*> catalogue = createActionCatalogue();
    ProcessBase* resize = nullptr;
    for (ProcessBase* p : catalogue)
        if (qstrcmp(p->name(), "Resize") == 0) resize = p;
    ASSERT_NE(resize, nullptr);
    {
        DlgConvertThread thread;
        QList<Bitmap> results;
        // The receiver lives in the test's thread and the signal comes from the worker, so Qt
        // queues the call. The lambda then runs only while events are processed here, and the list
        // of results needs no lock.
        QObject receiver;  // results arrive queued in this thread, as in the window
        QObject::connect(&thread, &DlgConvertThread::processFinished, &receiver, [&](const Bitmap& b) { results << b; });
        // Twenty jobs are set without letting events run in between, from 10 up to 200. Fitting
        // 400x300 into 200x200 gives 200x150, so a width of 200 can only come from the last job.
        // Results of earlier jobs may arrive or not; the test only demands that none comes after
        // it.
        for (int size = 10; size <= 200; size += 10)
            thread.setJob(QString(), source, {ActionInstance{resize, fitResize(size, size)}});
        ASSERT_TRUE(runEventsUntil([&] { return !results.isEmpty() && results.last().width() == 200; }, 10000));
        runEventsFor(200);
        EXPECT_EQ(results.last().width(), 200) << "nothing older arrives after the newest";
        EXPECT_EQ(source.width(), 400) << "the shared source is never changed";

        // An abandoned job gives nothing; the thread still ends with its owner.
        results.clear();
        thread.setJob(QString(), source, {ActionInstance{resize, fitResize(50, 50)}});
        thread.abort();
        runEventsFor(200);
        // One result is allowed, because the pass may have finished before the abort reached it.
        // The abort drops the job and not the worker, which must still be running afterwards.
        EXPECT_LE(results.size(), 1);
        EXPECT_TRUE(thread.isRunning());
    }
    qDeleteAll(catalogue);
}

}  // namespace
