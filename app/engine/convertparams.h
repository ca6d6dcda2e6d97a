#pragma once
// Everything one batch needs, copied into the worker when it is built.
#include <QList>
#include <QString>
#include <QStringList>

#include "app/actions/actionparams.h"
#include "app/core/settings/formatoptions.h"
#include "app/engine/convertcodes.h"

// One extra downscaled copy written beside every result.
struct MultiResOutput {
    QString folder;  // '/' separators; empty: the result's own folder
    int width = 0;
    int height = 0;
};

struct ConvertParams {
    QStringList files;                 // '/' separators, list order
    FormatOptions formatOptions;
    QList<ActionInstance> actions;     // applied in order to every page
    QList<MultiResOutput> multiResOutputs;
    int format = -1;                   // library format index; -1 keeps the input's
    QString folder;                    // empty: beside each input
    QString fileNameTemplate;          // empty: the input's base name
    NameCase nameCase = CaseUnchanged;
    int startIndex = 1;
    OverwritePolicy overwrite = OverwriteSkip;
    bool keepOriginalDate = false;
    bool keepMetadata = true;
    bool keepIcc = true;
    bool deleteOriginal = false;
    bool useRecycleBin = true;
    bool multipage = false;
    bool allPages = false;
    bool keepSmaller = false;
    bool keepFolder = false;
    bool keepParentFolder = false;
    bool keepExtension = false;
    // E-mail, zip and FTP delivery: originals due for removal wait in
    // ConvertThread::originalsAwaitingDelivery until the delivery succeeded.
    bool holdOriginalsForDelivery = false;
    // The rows of a page read only in part are saved (and the page fails);
    // a hot folder's file may still be growing, so its partial picture is not.
    bool saveIncompleteReads = true;
};
