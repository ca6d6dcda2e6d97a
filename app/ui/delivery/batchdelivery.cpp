/*
 * Takes a batch's results from a temporary folder to their destination and reports each step
 * through a log callback. deliverBatchOutput picks the e-mail dialog, the ZIP writer or the FTP
 * uploader by job.mode, and their answers end up in one flag, outcome.delivered. That flag then
 * decides whether the originals and the temporary folder may go, so it has to be settled before
 * either is touched. The ZIP path walks the folder recursively and gives up the whole archive if a
 * single result is missing. Two helpers keep an account chooser in step with the stored FTP
 * accounts.
 */
#include "app/ui/delivery/batchdelivery.h"

#include "app/delivery/archive.h"
#include "app/delivery/emailsettings.h"
#include "app/delivery/ftpaccounts.h"
#include "app/ui/delivery/dlgemail.h"
#include "app/ui/delivery/dlgftp.h"
#include "app/ui/delivery/dlgftpupload.h"
#include "app/ui/window/modal.h"

#include <QComboBox>
#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <unistd.h>

// Failures are gathered, not thrown or returned early, so one unreadable file does not hide the
// others, and an empty list means every file found went in. With root "/tmp/x/" and relative "a",
// the file "b.jpg" is read from "/tmp/x/a" and stored as "a/b.jpg". The two parts are joined as
// they stand, so root must end with a slash and relative must not begin with one.
QStringList addFolderToArchive(zandry::Archive& archive, const QString& root, const QString& relative) {
    QStringList left;
    const QDir dir(root + relative);
    // Hidden names count as results too. Leaving links out also keeps the recursion finite, since
    // a link back to a parent folder would otherwise be entered again and again.
    const QDir::Filters common = QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks;
    for (const QString& name : dir.entryList(QDir::Files | common, QDir::Unsorted)) {
        QFile file(dir.filePath(name));
        const QString member = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (!file.open(QIODevice::ReadOnly)) left << member + QStringLiteral(": ") + file.errorString();
        else if (!archive.addFile(member, &file))
            left << member + QStringLiteral(": ") + archive.errorString();
    }
    // The top level passes an empty relative, so a sub-folder's name is used bare there; a leading
    // slash would otherwise get into the member names.
    for (const QString& name : dir.entryList(QDir::Dirs | common, QDir::Unsorted))
        left << addFolderToArchive(archive, root, relative.isEmpty() ? name : relative + QLatin1Char('/') + name);
    return left;
}

// Settles the path and asks its question before it looks at the results, then builds the archive
// and closes it. Every early return has logged its reason and leaves *shownFolder alone; that is
// set only after a successful close, and shownFolder may be null.
bool runZipDelivery(QWidget* parent, const QString& zipText, const QString& tempFolder, const DeliveryLog& log,
                    QString* shownFolder) {
    QString path = zipText;
    if (path.isEmpty()) {
        log(QCoreApplication::translate("DlgConvert", "No ZIP file is named, so no archive was made."));
        return false;
    }
    // The suffix is added before the existence test so that the question concerns the file really
    // written: "out" becomes "out.zip", while "out.ZIP" stays as it is.
    if (!path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) path += QLatin1String(".zip");
    if (QFileInfo::exists(path)) {
        QMessageBox ask(QMessageBox::Question, QCoreApplication::translate("DlgConvert", "Overwrite"),
                        QCoreApplication::translate("DlgConvert",
                                                    "Output file already exist. \n\nDo you want to overwrite it?"),
                        QMessageBox::Yes | QMessageBox::No, parent);
        if (modalExec(&ask) != QMessageBox::Yes) {
            log(path + QCoreApplication::translate("DlgConvert", ": not replaced, so no archive was made"));
            return false;
        }
    }
    QStringList results;
    collectFolderFiles(results, tempFolder, true);
    if (results.isEmpty()) {
        log(QCoreApplication::translate("DlgConvert", "%1 holds no result, so no archive was made.")
                .arg(QDir::toNativeSeparators(tempFolder)));
        return false;
    }
    log(QCoreApplication::translate("DlgConvert", "Saving ZIP file..."));
    const QString target = QDir::fromNativeSeparators(path);
    // Declared outside the block because the archive object is gone by the time the outcome is
    // logged, and its error text has to be copied out before that.
    bool ok;
    QString why;
    {
        // The old archive is replaced once the new one is complete.
        zandry::Archive archive(target, 1, zandry::Archive::Replace);
        // An archive that cannot be begun is said once, not for every result.
        const QStringList left =
            archive.open() ? addFolderToArchive(archive, tempFolder, QString()) : QStringList();
        for (const QString& line : left)
            log(QCoreApplication::translate("DlgConvert", "Not put into the archive: %1").arg(line));
        // An archive that misses a result is not kept, nor put in the old one's place.
        if (!left.isEmpty()) archive.abandon();
        // The short circuit matters: after abandon() the archive is not closed, and the reason is
        // then the number of results left out instead of the archive's own error text.
        ok = left.isEmpty() && archive.close();
        why = left.isEmpty() ? archive.errorString()
                             : QCoreApplication::translate("DlgConvert", "%n result(s) could not be put into it",
                                                           nullptr, left.size());
    }
    if (ok) {
        log(path + QCoreApplication::translate("DlgConvert", ": saved"));
        if (shownFolder) *shownFolder = QFileInfo(target).absolutePath();
    } else {
        log(path + QCoreApplication::translate("DlgConvert", ": not saved (%1)").arg(why));
    }
    return ok;
}

// Delivers first, then deals with the originals, and clears the temporary folder last. A mode
// other than 1, 2 or 3 delivers nothing, so outcome.delivered keeps its false and nothing is
// removed.
DeliveryOutcome deliverBatchOutput(QWidget* parent, const AppSettings& settings, const BatchDelivery& job,
                                   const DeliveryLog& log) {
    DeliveryOutcome outcome;
    if (job.mode == 1) {
        QStringList files;
        collectFolderFiles(files, job.tempFolder, true);
        DlgEmail dialog(settings, parent);
        outcome.delivered = dialog.run(files, job.recipient);
        if (!outcome.delivered)
            log(QCoreApplication::translate("DlgConvert", "E-mail not sent: %1").arg(dialog.failureText()));
    } else if (job.mode == 2) {
        outcome.delivered = runZipDelivery(parent, job.zipFile, job.tempFolder, log, &outcome.shownFolder);
    } else if (job.mode == 3) {
        log(QCoreApplication::translate("DlgConvert", "Uploading image(s) to server..."));
        DlgFtpUpload upload(settings, parent);
        // Both signals are connected before upload() starts so that no report is missed. The
        // lambdas hold log by reference, which is fine because the dialog dies in this branch,
        // before log does. Without a slash in the path lastIndexOf gives -1, and mid(0) logs the
        // whole name.
        QObject::connect(&upload, &DlgFtpUpload::uploaded, [&log](const QString& path) {
            log(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(": ") +
                QCoreApplication::translate("DlgConvert", "uploaded"));
        });
        QObject::connect(&upload, &DlgFtpUpload::stateChanged, [&log](const QString& text) { log(text); });
        QStringList files;
        collectFolderFiles(files, job.tempFolder, true);
        // A false return is reported as an unknown account name. Uploads that failed one by one
        // show up in allUploaded() instead, which is asked only when upload() returned true.
        if (!upload.upload(files, job.tempFolder, job.ftpAccount))
            log(QCoreApplication::translate("DlgConvert", "No FTP account named \"%1\" is stored.")
                    .arg(job.ftpAccount));
        else
            outcome.delivered = upload.allUploaded();
    }
    if (!job.originals.isEmpty()) {
        if (outcome.delivered) {
            // The loop runs over the originals that could not be removed. They are only logged;
            // the delivery still counts as done.
            for (const QString& kept : removeDeliveredOriginals(job.originals, job.useRecycleBin, job.originalsRead))
                log(QCoreApplication::translate("DlgConvert", "Original kept: %1").arg(kept));
        } else {
            log(QCoreApplication::translate("DlgConvert", "The delivery was not confirmed; the originals were kept."));
        }
    }
    // QT_TRANSLATE_NOOP only marks the literals for the translation tools; the lookup itself
    // happens in the translate call below, with the same context.
    const char* how = job.mode == 1   ? QT_TRANSLATE_NOOP("DlgConvert", "e-mail")
                      : job.mode == 2 ? QT_TRANSLATE_NOOP("DlgConvert", "ZIP archive")
                                      : QT_TRANSLATE_NOOP("DlgConvert", "FTP upload");
    const QString shownHow = QCoreApplication::translate("DlgConvert", how);
    if (outcome.delivered) {
        log(QCoreApplication::translate("DlgConvert", "Delivery by %1: done.").arg(shownHow));
        // The test for an empty name is vital: QDir of an empty string is the working folder,
        // which would then be deleted with all it holds.
        if (!job.tempFolder.isEmpty()) QDir(job.tempFolder).removeRecursively();
    } else {
        // What was not delivered is not thrown away.
        log(QCoreApplication::translate("DlgConvert",
                                        "Delivery by %1: not done; the converted files were kept in %2")
                .arg(shownHow, QDir::toNativeSeparators(job.tempFolder)));
    }
    return outcome;
}

// Clearing first lets the chooser be refilled without doubled names. The index is set after the
// items because a combo box selects its first item by itself when it is filled, even where -1, no
// choice, is wanted.
void fillFtpAccountChooser(const AppSettings& settings, QComboBox* chooser) {
    QStringList names;
    const int index = ftpAccountNames(settings, names);
    chooser->clear();
    chooser->addItems(names);
    chooser->setCurrentIndex(index);
}

// The chooser is refilled from the settings, not from the dialog, so it shows what was stored.
// After Cancel it keeps its items and its selection.
bool editFtpAccounts(QWidget* parent, const AppSettings& settings, QComboBox* chooser) {
    DlgFtp dialog(settings, parent);
    if (!dialog.run()) return false;
    fillFtpAccountChooser(settings, chooser);
    return true;
}
