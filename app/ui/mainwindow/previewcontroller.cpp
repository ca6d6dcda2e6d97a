/*
 * Shows one picture twice, as loaded and as the active actions would leave it, and steps through
 * the input list. loadPreview reads the file into previewBitmap; onTimer hands it with the actions
 * to the worker thread, whose signal brings the result to onPreviewFinished. previewIndex is the
 * row in the list, or -1 while previewPicture names a picture from outside it; previewFile is the
 * path last taken for loading, emptied to ask for a new reading. Edits go through previewTimer so
 * that a burst costs one pass. When the list changes, listChanged either loads afresh or lets
 * followItem find the shown file's new row.
 */
#include "app/ui/mainwindow/previewcontroller.h"

#include <QDialog>
#include <QMenu>
#include <QProgressBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/core/settings/appsettings.h"
#include "lib/core/result.h"
#include "app/core/io/imageload.h"
#include "app/engine/convertcodes.h"
#include "app/engine/outputname.h"
#include "app/ui/filelist/filelistwidget.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/mainwindow/convertwindow.h"
#include "app/ui/mainwindow/previewthread.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mybitmapwidget.h"
#include "app/ui/mainwindow/savefilename.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"
#include "ui_dlgconvert.h"

PreviewEventFilter::PreviewEventFilter(PreviewController* preview) : QObject(preview), preview(preview) {}

bool PreviewEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    // The test is for Alt alone: with Ctrl or Shift held as well, the view gets the event as
    // usual.
    if (wheel->modifiers() != Qt::AltModifier) return QObject::eventFilter(watched, event);
    // Alt turns the wheel's vertical turn into a horizontal one on some
    // platforms: either axis counts.
    const QPoint delta = wheel->angleDelta();
    const int turn = delta.y() != 0 ? delta.y() : delta.x();
    // A turn of -120 goes to the previous file, +120 to the next. The call is queued so that
    // loading starts after the view has finished with this event. The slots are looked up by name
    // at run time, so the compiler does not notice a rename.
    QMetaObject::invokeMethod(preview, turn < 0 ? "onPrevious" : "onNext", Qt::QueuedConnection);
    return true;
}

PreviewController::PreviewController(ConvertWindow* window, Ui_DlgConvertClass* ui)
    : QObject(window), window(window), ui(ui) {
    // A queued signal stores its arguments until the receiver runs, and Qt needs the type
    // registered for that; onPreviewFinished receives a Bitmap.
    qRegisterMetaType<Bitmap>("Bitmap");
    previewBusyBar = new QProgressBar;
    previewBusyBar->setMaximumHeight(12);
    previewBusyBar->setTextVisible(false);
    previewBusyBar->setValue(0);
    previewBusyBar->hide();
    previewBusyBar->setStyleSheet(QStringLiteral(
        "QProgressBar {background: transparent; border: 0px transparent; margin: -2px} "
        "QProgressBar::chunk:indeterminate {}"));
    ui->wDstView->setTopWidget(previewBusyBar);

    ui->lInfoZoom->setText(QString());
    ui->lInfoIndex->setText(QString());
    ui->lInfoFilename->setText(QString());
    ui->wSrcView->view()->setFit(1);
    ui->wDstView->view()->setFit(1);
    previewTimer.setSingleShot(true);
    connect(&previewTimer, &QTimer::timeout, this, &PreviewController::onTimer);
    // Several rows removed one by one load the preview once.
    followTimer.setSingleShot(true);
    // 0 ms means as soon as the event loop is free again, thus after the code that removes the
    // rows has returned.
    followTimer.setInterval(0);
    connect(&followTimer, &QTimer::timeout, this, &PreviewController::onFollowTimer);
}

PreviewController::~PreviewController() {
    // Done here while the members still exist, not left to the QObject base, which is destroyed
    // after them. The pointer is null if no pass was ever asked for, and delete accepts that.
    delete previewThread;
    previewThread = nullptr;
}

void PreviewController::connectControls() {
    MyBitmapView* dst = ui->wDstView->view();
    MyBitmapView* src = ui->wSrcView->view();
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), ui->tab, nullptr, nullptr, Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, &PreviewController::onSwitchTab);
    connect(ui->tbUpdate, &QToolButton::clicked, this, &PreviewController::onUpdate);
    connect(ui->tbZoomOut, &QToolButton::clicked, dst, &MyBitmapView::zoomOut);
    connect(ui->tbZoomIn, &QToolButton::clicked, dst, &MyBitmapView::zoomIn);
    // clicked carries a checked flag; picking the overload without parameters keeps that flag from
    // being passed as a zoom value.
    connect(ui->tbZoom100, &QToolButton::clicked, dst, QOverload<>::of(&MyBitmapView::setZoom));
    connect(ui->tbFit, &QToolButton::clicked, dst, &MyBitmapView::bestFit);
    connect(ui->tbPreview, &QToolButton::toggled, this, &PreviewController::onUsePreview);
    connect(ui->tbPrevious, &QToolButton::clicked, this, &PreviewController::onPrevious);
    connect(ui->tbNext, &QToolButton::clicked, this, &PreviewController::onNext);
    connect(ui->tbFirst, &QToolButton::clicked, this, &PreviewController::onFirst);
    connect(ui->tbLast, &QToolButton::clicked, this, &PreviewController::onLast);
    connect(ui->stackedPreview, &QStackedWidget::currentChanged, this, &PreviewController::onTabViewChanged);
    // The source view follows the result view; the way back is linked on the
    // first look at the source page.
    connect(dst, &MyBitmapView::xPositionChanged, src, &MyBitmapView::setXPosition);
    connect(dst, &MyBitmapView::yPositionChanged, src, &MyBitmapView::setYPosition);
    connect(dst, &MyBitmapView::zoomChanged, this, &PreviewController::onDstZoom);
    connect(ui->stackedPreview, &QStackedWidget::currentChanged, this, &PreviewController::onPreviewCurrentChanged);
    connect(dst, &MyBitmapView::zoomChanged, this, &PreviewController::updateInfo);
    connect(src, &MyBitmapView::contextMenuRequested, this, &PreviewController::onContextMenuRequested);
    connect(dst, &MyBitmapView::contextMenuRequested, this, &PreviewController::onContextMenuRequested);
    // The filter has this controller as its parent and is freed with it.
    dst->installEventFilter(new PreviewEventFilter(this));
    // Holding the swap button shows the source image.
    connect(ui->tbSwap, &QToolButton::pressed, this, [this] { ui->stackedPreview->setCurrentIndex(0); });
    connect(ui->tbSwap, &QToolButton::released, this, [this] { ui->stackedPreview->setCurrentIndex(1); });
    connect(ui->wFilelist, &FileListWidget::doubleClicked, this, &PreviewController::onDoubleClicked);
    connect(ui->cpBackColor, &MyColorButton::colorChanged, this, &PreviewController::onPreviewColorChanged);
    // The restored colour was set before the link existed.
    onPreviewColorChanged(ui->cpBackColor->currentColor());
    for (MyBitmapView* view : {src, dst}) {
        view->setSmoothFilters(0, -1);
        view->setMouseAction(0, 2);
    }
    updateNavigation();
}

void PreviewController::setPicture(const QString& path) {
    previewPicture = path;
    previewIndex = previewPicture.isEmpty() ? 0 : -1;
}

void PreviewController::loadPreview() {
    ItemModel* model = window->inputModel();
    const int count = model->rowCount();
    if (previewIndex >= count && previewPicture.isEmpty()) return;
    // A picture from outside the list goes before the row, which is why showEntry empties
    // previewPicture before it loads.
    if (!previewPicture.isEmpty() || previewIndex < 0) {
        previewFile = previewPicture;
    } else {
        const ItemData* item = model->itemAt(previewIndex);
        previewFile = item ? item->filePath() : QString();
    }
    previewBitmap = Bitmap();
    previewInfo = ImageInfo();
    LoadFailure failure;
    const ImageResult loaded = previewFile.isEmpty()
                                   ? ImageResult(kImageOk)
                                   : previewBitmap.loadWithOptions(previewFile, window->readOptions(), &previewInfo, &failure);
    if (previewFile.isEmpty() || loaded != kImageOk) {
        // With a null source onTimer starts no pass. An empty path counts as loaded above but
        // lands here as well, and clears the views without a message.
        previewBitmap = Bitmap();
        previewResult = Bitmap();
        // Say why nothing is shown, rather than an empty view, in the batch's words.
        const QString why =
            previewFile.isEmpty()
                ? QString()
                : ConvertWindow::tr("%1 cannot be shown: %2")
                      .arg(pathParts(previewFile).fileName(),
                           unreadFileText(convertErrorText(convertResultOf(loaded)),
                                          unreadSystemError(loaded, failure.systemError), failure.cause,
                                          failure.readerText, QString()));
        for (MyBitmapWidget* view : {ui->wSrcView, ui->wDstView}) {
            view->view()->clearImage(true);
            view->view()->setMessage(why);
        }
        // No pass starts without a source: an older result would be shown as this file's.
    } else {
        previewResult = Bitmap();
        MyBitmapView* src = ui->wSrcView->view();
        src->setFit(ui->wDstView->view()->fit());
        // Once the source view is linked back, its signals move and zoom the result view; blocked,
        // the new picture leaves the result view's position and zoom alone.
        const QSignalBlocker blocker(src);
        src->setImage(QFileInfo(), previewBitmap, previewInfo);
    }
    updateNavigation();
    updateInfo();
}

void PreviewController::onTimer() {
    if (!previewThread) {
        previewThread = new DlgConvertThread(this);
        connect(previewThread, &DlgConvertThread::processFinished, this, &PreviewController::onPreviewFinished);
    }
    debugPrintf("START PROCESS!!!!!\n");
    // forgetFile leaves the path empty, which asks for the entry to be read again here before the
    // pass.
    if (previewFile.isEmpty() && previewIndex >= 0 && previewIndex < window->inputModel()->rowCount()) loadPreview();
    if (previewBitmap.isNull()) return;
    previewBusyBar->show();
    previewBusyBar->setValue(100);
    // A range of 0 to 0 turns the bar into a busy display without a percentage; onPreviewFinished
    // restores 0 to 100.
    previewBusyBar->setRange(0, 0);
    previewThread->setJob(previewFile, previewBitmap, ui->apActionList->activeActions());
}

void PreviewController::onPreviewFinished(Bitmap bitmap, QString failure) {
    previewResult = bitmap;
    // Start from the source's data and overwrite what the result bitmap itself can tell; a null
    // result leaves the source's data as it is.
    ImageInfo info = previewInfo;
    if (!bitmap.isNull()) ImageInfo::setFromBitmap(&info, bitmap.record());
    ui->wDstView->view()->setImage(QFileInfo(), bitmap, info);
    // Shown over the picture: what the batch would do with this file.
    if (!failure.isEmpty())
        ui->wDstView->view()->setMessage(failure + QLatin1Char('\n') +
                                         ConvertWindow::tr("The batch saves nothing for this picture."));
    previewBusyBar->setValue(0);
    previewBusyBar->hide();
    previewBusyBar->setRange(0, 100);
    updateInfo();
}

void PreviewController::scheduleUpdate() {
    // Starting again sets the 500 ms back: changes at 0 and 300 ms give one pass at 800 ms. With
    // the preview button off nothing is scheduled, though onUpdate still computes on request.
    if (ui->tbPreview->isChecked()) previewTimer.start(500);
}

// Switching off cancels a waiting pass, not one already handed to the thread, whose result is
// still shown if it arrives. Switching on reads the file at once and computes after 800 ms.
void PreviewController::onUsePreview(bool on) {
    if (!on) {
        previewTimer.stop();
        return;
    }
    loadPreview();
    previewTimer.start(800);
}

void PreviewController::onUpdate() { onTimer(); }

void PreviewController::onTabViewChanged(int) {
    if (ui->wDstView->view()->bitmap().isNull()) onTimer();
}

void PreviewController::onSwitchTab() {
    ui->stackedPreview->setCurrentIndex(ui->stackedPreview->currentIndex() == 0 ? 1 : 0);
}

// Links the source view back to the result view the first time page 0 is opened, then unlinks
// itself; otherwise each further visit would add the same links again.
void PreviewController::onPreviewCurrentChanged(int index) {
    if (index != 0) return;
    MyBitmapView* src = ui->wSrcView->view();
    MyBitmapView* dst = ui->wDstView->view();
    connect(src, &MyBitmapView::xPositionChanged, dst, &MyBitmapView::setXPosition);
    connect(src, &MyBitmapView::yPositionChanged, dst, &MyBitmapView::setYPosition);
    connect(src, &MyBitmapView::zoomChanged, this, &PreviewController::onSrcZoom);
    disconnect(ui->stackedPreview, &QStackedWidget::currentChanged, this, &PreviewController::onPreviewCurrentChanged);
}

void PreviewController::onDstZoom(int zoom) {
    MyBitmapView* src = ui->wSrcView->view();
    // Without the blocker the source view's zoomChanged could reach onSrcZoom and set the result
    // view again. The fit is copied last, so the result view's mode stands whatever setZoom does
    // to it.
    const QSignalBlocker blocker(src);
    src->setZoom(zoom);
    src->setFit(ui->wDstView->view()->fit());
}

void PreviewController::onSrcZoom(int zoom) {
    MyBitmapView* dst = ui->wDstView->view();
    {
        const QSignalBlocker blocker(dst);
        // The result view keeps its own fit mode, read before setZoom and put back after it. Its
        // zoomChanged is blocked and cannot refresh the info line, so updateInfo is called below.
        const int fit = dst->fit();
        dst->setZoom(zoom);
        dst->setFit(fit);
    }
    updateInfo();
}

void PreviewController::onPreviewColorChanged(QColor color) {
    ui->wSrcView->view()->setBackgroundColor(color);
    ui->wDstView->view()->setBackgroundColor(color);
}

void PreviewController::onContextMenuRequested(QPoint pos) {
    ThemedMenu menu(window);
    menu.setWindowFlags(menu.windowFlags() | Qt::FramelessWindowHint);
    QAction* load = menu.addAction(ConvertWindow::tr("Load image..."));
    QAction* remove = nullptr;
    if (previewIndex >= 0 && window->inputModel()->rowCount() > 0)
        remove = menu.addAction(ConvertWindow::tr("Remove file from filelist"));
    QAction* reset = nullptr;
    if (!previewPicture.isEmpty()) reset = menu.addAction(ConvertWindow::tr("Use image from input files"));
    QAction* chosen = modalExecMenu(&menu, pos);
    // remove and reset stay null when they are not offered; leaving on a null choice keeps them
    // from matching below.
    if (!chosen) return;
    if (chosen == load)
        onLoad();
    else if (chosen == remove)
        onRemoveFile();
    else if (chosen == reset)
        onResetPreview();
}

void PreviewController::onRemoveFile() {
    // With this set, listChanged loads the entry at previewIndex instead of following the file
    // that is going away.
    previewReloadPending = true;
    ItemModel* model = window->inputModel();
    const QModelIndex index = model->indexOfFile(previewFile);
    if (!index.isValid()) return;
    const int row = index.row();
    // Worked out before the removal: of 5 rows, removing row 2 keeps 2, where the next file moves
    // up, and removing row 4 gives 3. A single row stays at 0.
    previewIndex = row >= model->rowCount() - 1 && row > 0 ? row - 1 : row;
    // The row removal runs the window's list count, which loads the next preview.
    model->removeItems({index});
}

void PreviewController::onDoubleClicked(QString path) {
    Bitmap bitmap;
    // Reads its own copy, so the preview's bitmap and index stay as they are. A file that cannot
    // be read opens no dialog.
    if (bitmap.loadWithOptions(path, window->readOptions(), nullptr) != kImageOk) return;
    QDialog dialog(window);
    dialog.resize(640, 480);
    auto* layout = new QVBoxLayout(&dialog);
    auto* frame = new MyBitmapWidget(&dialog);
    layout->addWidget(frame);
    frame->view()->setImageFile(path, bitmap, ImageInfo());
    modalExec(&dialog);
}

// The source is loaded at once and the result follows after the delay, so stepping on within 500
// ms skips the passes in between.
void PreviewController::showEntry(int index) {
    previewIndex = index;
    previewPicture.clear();
    loadPreview();
    scheduleUpdate();
}

void PreviewController::onFirst() {
    if (previewIndex == 0) return;
    showEntry(0);
}

void PreviewController::onPrevious() {
    if (previewIndex <= 0) return;
    showEntry(previewIndex - 1);
}

void PreviewController::onNext() {
    // From a picture outside the list the index is -1, so next leads to row 0. An empty list gives
    // a limit of -1, and the call returns.
    if (previewIndex >= window->inputModel()->rowCount() - 1) return;
    showEntry(previewIndex + 1);
}

void PreviewController::onLast() {
    const int count = window->inputModel()->rowCount();
    if (previewIndex >= count - 1) return;
    showEntry(count - 1);
}

// The row shown before the picture was loaded is not kept, as onLoad set the index to -1; so it
// goes back to the first entry.
void PreviewController::onResetPreview() { showEntry(0); }

void PreviewController::onLoad() {
    const QString path = getOpenImageFileName(window, previewPicture);
    if (path.isEmpty()) return;
    previewIndex = -1;
    previewPicture = path;
    loadPreview();
    scheduleUpdate();
}

// An emptied list or onRemoveFile sets previewReloadPending. Adding 3 files to a list that was
// emptied finds it set and loads at once; the next change finds it cleared and goes through
// followItem.
void PreviewController::listChanged(int count) {
    if (!previewReloadPending) followItem();
    if (previewReloadPending && count > 0) {
        // The first files of an empty list are previewed at once.
        previewPicture.clear();
        loadPreview();
        scheduleUpdate();
        onTimer();
    }
    previewReloadPending = count == 0;
    updateInfo();
    updateNavigation();
}

// Drops the path but leaves previewIndex, so onTimer reads that entry again before its next pass.
// clearViews decides whether the pictures vanish now or stay up.
void PreviewController::forgetFile(bool clearViews) {
    updateNavigation();
    previewFile.clear();
    if (!clearViews) return;
    ui->wSrcView->view()->clearImage(true);
    ui->wDstView->view()->clearImage(true);
}

void PreviewController::followItem() {
    if (!previewPicture.isEmpty() || previewFile.isEmpty()) return;
    ItemModel* model = window->inputModel();
    const QModelIndex index = model->indexOfFile(previewFile);
    if (index.isValid()) {
        previewIndex = index.row();
    } else {
        // The file shown is no longer one the batch converts (filtered out or
        // removed): nothing of it stays on show, and the entry now at its
        // place is loaded once the list has settled.
        const int count = model->rowCount();
        // Index 4 with 3 rows left becomes 2. An emptied list gives 0 directly, as its upper limit
        // would be -1.
        previewIndex = count > 0 ? qBound(0, previewIndex, count - 1) : 0;
        previewFile.clear();
        previewBitmap = Bitmap();
        previewResult = Bitmap();
        ui->wSrcView->view()->clearImage(true);
        ui->wDstView->view()->clearImage(true);
        if (count > 0) followTimer.start();
    }
    updateNavigation();
    updateInfo();
}

void PreviewController::onFollowTimer() {
    ItemModel* model = window->inputModel();
    // In the meantime a picture or another entry may have been loaded, or the list emptied;
    // nothing is left to do then.
    if (!previewPicture.isEmpty() || !previewFile.isEmpty() || model->rowCount() == 0) return;
    previewIndex = qBound(0, previewIndex, model->rowCount() - 1);
    loadPreview();
    // The views were emptied: the new entry's result is computed at once.
    onTimer();
}

void PreviewController::onListedFileChanged(const QString& path) {
    // A picture from outside the list is not read again, even if its path is the one that changed.
    if (path.isEmpty() || path != previewFile || !previewPicture.isEmpty()) return;
    loadPreview();
    onTimer();
}

void PreviewController::updateNavigation() {
    const int count = window->inputModel()->rowCount();
    ui->tbFirst->setEnabled(previewIndex > 0 && count > 0);
    ui->tbPrevious->setEnabled(previewIndex > 0 && count > 0);
    // Index -1 with 3 rows turns first and previous off but next and last on, which fits onNext
    // going to row 0. Row 2 of 3 is the end and turns next and last off.
    const bool atEnd = previewIndex == count - 1 && previewPicture.isEmpty();
    ui->tbNext->setEnabled(count > 0 && !atEnd);
    ui->tbLast->setEnabled(count > 0 && !atEnd);
}

void PreviewController::updateInfo() {
    ui->lInfoZoom->setText(previewFile.isEmpty() ? QString()
                                                 : QStringLiteral("%1%").arg(int(ui->wDstView->view()->zoomX())));
    const int count = window->inputModel()->rowCount();
    // A picture from outside the list shows its zoom but neither name nor position. Row 0 of 12
    // reads 1/12.
    if (count > 0 && previewIndex >= 0 && !previewFile.isEmpty()) {
        ui->lInfoFilename->setText(pathParts(previewFile).fileName());
        ui->lInfoIndex->setText(QStringLiteral("%1/%2").arg(previewIndex + 1).arg(count));
    } else {
        ui->lInfoFilename->setText(QString());
        ui->lInfoIndex->setText(QString());
    }
}
