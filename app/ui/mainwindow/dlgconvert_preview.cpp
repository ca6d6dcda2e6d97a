// The Actions tab's preview: the source image, its position in the input
// list, and the action chain applied on the preview worker.
#include <QProgressBar>

#include "app/ui/filelist/itemmodel.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/previewthread.h"
#include "app/ui/panels/actionlist/actionpanel.h"
#include "ui_dlgconvert.h"

void DlgConvert::loadPreview() {
    const int count = inputModel()->rowCount();
    if (previewIndex >= count && previewPicture.isEmpty()) return;
    if (!previewPicture.isEmpty() || previewIndex < 0) {
        previewFile = previewPicture;
    } else {
        const ItemData* item = inputModel()->itemAt(previewIndex);
        previewFile = item ? item->filePath() : QString();
    }
    previewBitmap = Bitmap();
    if (previewFile.isEmpty() || previewBitmap.loadWithDefaults(previewFile, nullptr) != kImageOk) previewBitmap = Bitmap();
    previewResult = Bitmap();
    updatePreviewNavigation();
    updateInfo();
}

void DlgConvert::onTimer() {
    if (!previewThread) {
        previewThread = new DlgConvertThread(this);
        connect(previewThread, &DlgConvertThread::processFinished, this, &DlgConvert::onPreviewFinished);
    }
    if (previewFile.isEmpty() && previewIndex >= 0 && previewIndex < inputModel()->rowCount()) loadPreview();
    if (previewBitmap.isNull()) return;
    previewBusyBar->show();
    previewBusyBar->setValue(100);
    previewBusyBar->setRange(0, 0);
    previewThread->setJob(previewFile, previewBitmap, ui->apActionList->activeActions());
}

void DlgConvert::onPreviewFinished(Bitmap bitmap) {
    previewResult = bitmap;
    previewBusyBar->setValue(0);
    previewBusyBar->hide();
    previewBusyBar->setRange(0, 100);
}

void DlgConvert::onSettingsChanged() {
    setActionsTitle();
    if (ui->tbPreview->isChecked()) previewTimer.start(500);
}

void DlgConvert::onUsePreview(bool on) {
    if (!on) {
        previewTimer.stop();
        return;
    }
    loadPreview();
    previewTimer.start(800);
}

void DlgConvert::onUpdate() { onTimer(); }

void DlgConvert::onTabViewChanged(int) {
    if (previewResult.isNull()) onTimer();
}

void DlgConvert::onSwitchTab() { ui->stackedPreview->setCurrentIndex(ui->stackedPreview->currentIndex() == 0 ? 1 : 0); }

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

void DlgConvert::onResetPreview() {
    previewIndex = 0;
    previewPicture.clear();
    loadPreview();
    onSettingsChanged();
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
    const int count = inputModel()->rowCount();
    if (count > 0 && previewIndex >= 0 && !previewFile.isEmpty()) {
        ui->lInfoFilename->setText(previewFile.mid(previewFile.lastIndexOf(QLatin1Char('/')) + 1));
        ui->lInfoIndex->setText(QStringLiteral("%1/%2").arg(previewIndex + 1).arg(count));
    } else {
        ui->lInfoFilename->setText(QString());
        ui->lInfoIndex->setText(QString());
    }
}
