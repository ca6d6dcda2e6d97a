// The Output tab's side of delivery: the FTP account chooser and button, and
// the hand-over of a batch's results to the e-mail, zip or FTP step.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>

#include "app/core/appsettings.h"
#include "app/delivery/emailsettings.h"
#include "app/ui/delivery/batchdelivery.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "ui_dlgconvert.h"

void DlgConvert::onFtpSettings() { editFtpAccounts(this, ui->cbFtp); }

void DlgConvert::onOutputIndexChanged(int index) {
    if (index == 3 && ui->cbFtp->count() == 0) fillFtpAccountChooser(ui->cbFtp);
}

QString DlgConvert::deliverResults(ConvertThread* worker) {
    // Decided by what the folder holds, not by the first single save: a
    // multipage batch writes its results without one.
    QStringList results;
    collectFolderFiles(results, deliveryFolder, true);
    if (results.isEmpty()) {
        QDir(deliveryFolder).removeRecursively();
        return QString();
    }
    BatchDelivery job;
    job.mode = ui->cbOutput->currentIndex();
    job.tempFolder = deliveryFolder;
    job.recipient = ui->cbRecipient->currentText();
    job.zipFile = ui->leZIPFile->text();
    job.ftpAccount = ui->cbFtp->currentText();
    job.originals = worker->originalsAwaitingDelivery();
    job.useRecycleBin = AppSettings::instance()->useRecycleBin;
    const DeliveryOutcome outcome = deliverBatchOutput(this, job, [this](const QString& line) { addLog(line); });
    return job.mode == 2 ? outcome.shownFolder : QString();
}
