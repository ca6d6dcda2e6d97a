#pragma once
// The pictures an action reads besides its input (a watermark, a mask, a
// film look-up table) and why one cannot be used.
#include <QList>
#include <QString>

#include "app/actions/actionparams.h"

class ProcessBase;

struct ActionOwnFile {
    QString what;  // "watermark", "mask", "look-up table"
    QString path;  // as the parameters give it; may be empty
};

// The files the action's parameters name; none for actions that read no file.
QList<ActionOwnFile> actionOwnFiles(const ProcessBase& prototype, const ActionParams& params);

// Why the picture at path cannot be read: no file chosen, the system's reason
// (a missing file, no permission) or the readers' answer; empty when its
// header reads.
QString pictureFileProblem(const QString& path);
// Why a picture that did not load is no use: pictureFileProblem, or, when
// its header reads, the damage of its pixels.
QString pictureLoadProblem(const QString& path);
