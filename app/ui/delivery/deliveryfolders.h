#pragma once
// The results folders deliveries keep in the system's temporary folder.
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The start of the name of a delivery mode's results folder in the system's
// temporary folder ("Tarvel_email_", "Tarvel_zip_", "Tarvel_convert_").
QString deliveryFolderPrefix(int mode);
// Removes the results folders that deliveries which failed or were cancelled
// left in the system's temporary folder, ours and untouched for more than
// maxAgeSecs; returns the folders removed. Links are never followed.
QStringList removeStaleDeliveryFolders(qint64 maxAgeSecs);
