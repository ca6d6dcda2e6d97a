// The Output tab's side of delivery: the FTP account button.
#include "app/ui/delivery/batchdelivery.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "ui_dlgconvert.h"

void DlgConvert::onFtpSettings() { editFtpAccounts(this, ui->cbFtp); }
