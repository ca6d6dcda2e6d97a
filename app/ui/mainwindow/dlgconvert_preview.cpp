// The Actions tab's preview: the source image, its position in the input
// list, the action chain applied on the preview worker, and the two views
// that show them.
#include <QDialog>
#include <QMenu>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/core/appsettings.h"
#include "lib/core/result.h"
#include "app/engine/outputname.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/previewthread.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mybitmapwidget.h"
#include "app/ui/window/modal.h"
#include "app/ui/window/themedmenu.h"
#include "ui_dlgconvert.h"

// Holds one source bitmap and one processed bitmap and shows each in its own view. The source is
// the list row at previewIndex, unless previewPicture names a file, which then wins; the methods
// that step through the list therefore clear it before calling loadPreview. That call resolves
// previewFile and decodes it, and onSettingsChanged then starts the timer if the preview is
// switched on. onTimer hands bitmap and active actions to the worker thread, whose processFinished
// signal brings the result to onPreviewFinished.
PreviewEventFilter::PreviewEventFilter(DlgConvert* window) : QObject(window), window(window) {}

bool PreviewEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    // An exact comparison: Alt together with Ctrl or Shift is passed on like a plain wheel turn.
    if (wheel->modifiers() != Qt::AltModifier) return QObject::eventFilter(watched, event);
    // Alt turns the wheel's vertical turn into a horizontal one on some
    // platforms: either axis counts.
    const QPoint delta = wheel->angleDelta();
    const int turn = delta.y() != 0 ? delta.y() : delta.x();
    // Queued, so the image loads after this event has been handled, not inside the filter. The
    // slots are looked up by name at run time: renaming one would still compile but break the
    // wheel.
    QMetaObject::invokeMethod(window, turn < 0 ? "onPrevious" : "onNext", Qt::QueuedConnection);
    return true;
}

void DlgConvert::loadPreview() {
    const int count = inputModel()->rowCount();
    // With no picture set, an index past the last row leaves the present preview untouched; an
    // empty list with index 0 ends here too.
    if (previewIndex >= count && previewPicture.isEmpty()) return;
    // A negative index takes this branch even without a picture; previewFile then becomes empty
    // and both views are cleared below.
    if (!previewPicture.isEmpty() || previewIndex < 0) {
        previewFile = previewPicture;
    } else {
        const ItemData* item = inputModel()->itemAt(previewIndex);
        previewFile = item ? item->filePath() : QString();
    }
    // Both are reset before decoding, so nothing of the former image survives a failed load.
    previewBitmap = Bitmap();
    previewInfo = ImageInfo();
    const ImageResult loaded = previewFile.isEmpty() ? kImageOk : previewBitmap.loadWithDefaults(previewFile, &previewInfo);
    if (previewFile.isEmpty() || loaded != kImageOk) {
        previewBitmap = Bitmap();
        previewResult = Bitmap();
        // Say why nothing is shown, rather than an empty view.
        const QString why = previewFile.isEmpty() ? QString()
                                                  : tr("%1 cannot be shown: %2")
                                                        .arg(pathParts(previewFile).fileName(),
                                                             QString::fromLatin1(imageResultText(loaded)));
        for (MyBitmapWidget* view : {ui->wSrcView, ui->wDstView}) {
            view->view()->clearImage(true);
            view->view()->setMessage(why);
        }
        // No pass starts without a source: an older result would be shown as this file's.
    } else {
        previewResult = Bitmap();
        MyBitmapView* src = ui->wSrcView->view();
        // Done before setImage, so the source comes up in the same fit mode as the result view.
        src->setFit(ui->wDstView->view()->fit());
        // Showing a new image may change zoom and position; blocked, those changes do not reach
        // the result view through the connections made in onPreviewCurrentChanged.
        const QSignalBlocker blocker(src);
        src->setImage(QFileInfo(), previewBitmap, previewInfo);
    }
    updatePreviewNavigation();
    updateInfo();
}

void DlgConvert::onTimer() {
    // Created on the first pass and reused afterwards, so the finished signal is connected once.
    if (!previewThread) {
        previewThread = new DlgConvertThread(this);
        connect(previewThread, &DlgConvertThread::processFinished, this, &DlgConvert::onPreviewFinished);
    }
    debugPrintf("START PROCESS!!!!!\n");
    // Covers a list that has a row at previewIndex but no file loaded for it yet.
    if (previewFile.isEmpty() && previewIndex >= 0 && previewIndex < inputModel()->rowCount()) loadPreview();
    if (previewBitmap.isNull()) return;
    previewBusyBar->show();
    previewBusyBar->setValue(100);
    // A range of 0 to 0 turns the bar into a busy indicator; onPreviewFinished puts 0 to 100 back.
    previewBusyBar->setRange(0, 0);
    previewThread->setJob(previewFile, previewBitmap, ui->apActionList->activeActions());
}

void DlgConvert::onPreviewFinished(Bitmap bitmap) {
    previewResult = bitmap;
    // Works on a copy: previewInfo must keep describing the source, since later passes start from
    // it again.
    ImageInfo info = previewInfo;
    if (!bitmap.isNull()) ImageInfo::setFromBitmap(&info, bitmap.record());
    ui->wDstView->view()->setImage(QFileInfo(), bitmap, info);
    previewBusyBar->setValue(0);
    previewBusyBar->hide();
    previewBusyBar->setRange(0, 100);
    updateInfo();
}

void DlgConvert::onSettingsChanged() {
    setActionsTitle();
    // Starting a running timer restarts its wait, so a burst of changes costs one pass: changes at
    // 0, 200 and 400 ms let it fire at 900 ms.
    if (ui->tbPreview->isChecked()) previewTimer.start(500);
}

void DlgConvert::onUsePreview(bool on) {
    if (!on) {
        // Stops a pass that is still waiting; one already given to the thread is not cancelled
        // here.
        previewTimer.stop();
        return;
    }
    loadPreview();
    previewTimer.start(800);
}

void DlgConvert::onUpdate() { onTimer(); }

void DlgConvert::onTabViewChanged(int) {
    if (ui->wDstView->view()->bitmap().isNull()) onTimer();
}

void DlgConvert::onSwitchTab() { ui->stackedPreview->setCurrentIndex(ui->stackedPreview->currentIndex() == 0 ? 1 : 0); }

void DlgConvert::onPreviewCurrentChanged(int index) {
    if (index != 0) return;
    MyBitmapView* src = ui->wSrcView->view();
    MyBitmapView* dst = ui->wDstView->view();
    connect(src, &MyBitmapView::xPositionChanged, dst, &MyBitmapView::setXPosition);
    connect(src, &MyBitmapView::yPositionChanged, dst, &MyBitmapView::setYPosition);
    connect(src, &MyBitmapView::zoomChanged, this, &DlgConvert::onSrcZoom);
    // Runs its connections once. Without this, each return to page 0 would connect the views again
    // and onSrcZoom would run several times per zoom change.
    disconnect(ui->stackedPreview, &QStackedWidget::currentChanged, this, &DlgConvert::onPreviewCurrentChanged);
}

void DlgConvert::onDstZoom(int zoom) {
    MyBitmapView* src = ui->wSrcView->view();
    // Otherwise the source's zoomChanged would call onSrcZoom, which sets the zoom of the view
    // this change came from.
    const QSignalBlocker blocker(src);
    src->setZoom(zoom);
    src->setFit(ui->wDstView->view()->fit());
}

void DlgConvert::onSrcZoom(int zoom) {
    MyBitmapView* dst = ui->wDstView->view();
    {
        const QSignalBlocker blocker(dst);
        // Read before setZoom and put back after it, so a zoom mirrored from the source leaves the
        // result view's fit mode as it was.
        const int fit = dst->fit();
        dst->setZoom(zoom);
        dst->setFit(fit);
    }
    // The zoom label reads the result view, whose own signals were blocked above, so it is
    // refreshed here.
    updateInfo();
}

void DlgConvert::onPreviewColorChanged(QColor color) {
    ui->wSrcView->view()->setBackgroundColor(color);
    ui->wDstView->view()->setBackgroundColor(color);
}

void DlgConvert::onContextMenuRequested(QPoint pos) {
    ThemedMenu menu(this);
    menu.setWindowFlags(menu.windowFlags() | Qt::FramelessWindowHint);
    QAction* load = menu.addAction(tr("Load image..."));
    QAction* remove = nullptr;
    if (previewIndex >= 0 && inputModel()->rowCount() > 0) remove = menu.addAction(tr("Remove file from filelist"));
    QAction* reset = nullptr;
    if (!previewPicture.isEmpty()) reset = menu.addAction(tr("Use image from input files"));
    QAction* chosen = modalExecMenu(&menu, pos);
    // Must come before the comparisons: entries not offered stay null, and a dismissed menu would
    // otherwise match remove and delete the file from the list.
    if (!chosen) return;
    if (chosen == load)
        onLoad();
    else if (chosen == remove)
        onRemoveFile();
    else if (chosen == reset)
        onResetPreview();
}

void DlgConvert::onRemoveFile() {
    previewReloadPending = true;
    const QString file = previewFile;
    const QModelIndex index = inputModel()->indexOfFile(file);
    if (!index.isValid()) return;
    const int row = index.row();
    // Set before the removal, because that triggers the reload. Of 5 rows, removing row 4 gives
    // index 3, while removing row 2 keeps 2, where the next file moves up; a sole row 0 stays 0.
    previewIndex = row >= inputModel()->rowCount() - 1 && row > 0 ? row - 1 : row;
    // The row removal runs updateListCount, which loads the next preview.
    inputModel()->removeItems({index});
}

// Shows the file in a window of its own and leaves the preview state alone; a file that fails to
// load opens nothing.
void DlgConvert::onDoubleClicked(QString path) {
    Bitmap bitmap;
    if (bitmap.loadWithDefaults(path, nullptr) != kImageOk) return;
    QDialog dialog(this);
    dialog.resize(640, 480);
    auto* layout = new QVBoxLayout(&dialog);
    auto* frame = new MyBitmapWidget(&dialog);
    layout->addWidget(frame);
    frame->view()->setImageFile(path, bitmap, ImageInfo());
    modalExec(&dialog);
}

void DlgConvert::onFirst() {
    if (previewIndex == 0) return;
    previewIndex = 0;
    previewPicture.clear();
    loadPreview();
    onSettingsChanged();
}

void DlgConvert::onPrevious() {
    if (previewIndex <= 0) return;
    --previewIndex;
    previewPicture.clear();
    loadPreview();
    onSettingsChanged();
}

void DlgConvert::onNext() {
    // For an empty list the limit is -1, so even an index of -1 stops here.
    if (previewIndex >= inputModel()->rowCount() - 1) return;
    ++previewIndex;
    previewPicture.clear();
    loadPreview();
    onSettingsChanged();
}

void DlgConvert::onLast() {
    const int count = inputModel()->rowCount();
    if (previewIndex >= count - 1) return;
    previewIndex = count - 1;
    previewPicture.clear();
    loadPreview();
    onSettingsChanged();
}

// Unlike onFirst it does not return early at index 0, since a separately loaded picture may be
// covering that row.
void DlgConvert::onResetPreview() {
    previewIndex = 0;
    previewPicture.clear();
    loadPreview();
    onSettingsChanged();
}

// Finds the shown file's row again by its path, without reloading the image. If the file is no
// longer listed, the index stays as it was.
void DlgConvert::followPreviewItem() {
    if (!previewPicture.isEmpty() || previewFile.isEmpty()) return;
    const QModelIndex index = inputModel()->indexOfFile(previewFile);
    if (index.isValid()) previewIndex = index.row();
    updatePreviewNavigation();
    updateInfo();
}

void DlgConvert::updatePreviewNavigation() {
    const int count = inputModel()->rowCount();
    ui->tbFirst->setEnabled(previewIndex > 0 && count > 0);
    ui->tbPrevious->setEnabled(previewIndex > 0 && count > 0);
    const bool atEnd = previewIndex == count - 1 && previewPicture.isEmpty();
    ui->tbNext->setEnabled(count > 0 && !atEnd);
    ui->tbLast->setEnabled(count > 0 && !atEnd);
}

void DlgConvert::updateInfo() {
    // The cast cuts off decimals: a zoom of 66.7 reads 66%.
    ui->lInfoZoom->setText(previewFile.isEmpty()
                               ? QString()
                               : QStringLiteral("%1%").arg(int(ui->wDstView->view()->zoomX())));
    const int count = inputModel()->rowCount();
    if (count > 0 && previewIndex >= 0 && !previewFile.isEmpty()) {
        ui->lInfoFilename->setText(pathParts(previewFile).fileName());
        // The index counts from 0 and the label from 1: index 0 of 12 rows reads 1/12.
        ui->lInfoIndex->setText(QStringLiteral("%1/%2").arg(previewIndex + 1).arg(count));
    } else {
        ui->lInfoFilename->setText(QString());
        ui->lInfoIndex->setText(QString());
    }
}
