#pragma once
// The delivery step after a batch whose results went to a temporary folder:
// e-mail (1), zip archive (2) or FTP upload (3). The window's end-of-batch
// handler calls deliverBatchOutput with the Output tab's values; status lines,
// the outcome's among them, go to `log`. The temporary folder is removed once
// everything was delivered, else kept and named in the log; originals held
// back by the batch (ConvertParams::holdOriginalsForDelivery) are removed
// only when every result was delivered.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/platform/fileidentity.h"
#include "app/ui/delivery/deliveryfolders.h"

class AppSettings;
class QWidget;

namespace zandry {
class Archive;
}

struct BatchDelivery {
    int mode = 0;        // 1 e-mail, 2 zip, 3 FTP
    QString tempFolder;  // ends with "/"
    QString recipient;   // e-mail: the Output tab's recipient
    QString zipFile;     // zip: the text of leZIPFile
    QString ftpAccount;  // FTP: the name chosen in cbFtp
    QStringList originals;
    QList<FileIdentity> originalsRead;  // the files they were when read, one for each
    bool useRecycleBin = true;
};

struct DeliveryOutcome {
    bool delivered = false;
    QString shownFolder;  // zip: the archive's folder, for the after-run actions
};

using DeliveryLog = std::function<void(const QString&)>;

// settings: whose store keeps the e-mail and FTP settings and passwords.
DeliveryOutcome deliverBatchOutput(QWidget* parent, const AppSettings& settings, const BatchDelivery& job,
                                   const DeliveryLog& log);

// Adds every file below root + relative (files first, then sub-folders,
// depth first); symbolic links are not followed. Returns the files that did
// not go in, each with its reason.
QStringList addFolderToArchive(zandry::Archive& archive, const QString& root, const QString& relative);

// The zip step: archive path from the Output tab's text; asks before
// replacing an existing file. True when the archive holds every result and
// is at its path; otherwise the log says why, and an archive that would miss
// a result is not written.
bool runZipDelivery(QWidget* parent, const QString& zipText, const QString& tempFolder, const DeliveryLog& log,
                    QString* shownFolder);

class QComboBox;
// Puts the FTP account names stored in settings into a chooser and makes
// the stored default current (none when it is not among them).
void fillFtpAccountChooser(const AppSettings& settings, QComboBox* chooser);
// Runs the account dialog; on OK refills the chooser. True on OK.
bool editFtpAccounts(QWidget* parent, const AppSettings& settings, QComboBox* chooser);
