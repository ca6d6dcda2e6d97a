#pragma once
// What the engine tests share: a Qt application with a started library, a
// test-only writer that fails after writing part of a file, images made by
// ImageMagick, and a recorder of a worker's signals.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/engine/convertthread.h"
#include "app/engine/outputtemplate.h"
#include "qstring_print.h"
#include "tests/support/library_environment.h"

namespace enginetest {

// Index of a registered format whose writer writes a few bytes and fails.
int failingFormatIndex();
int bmpIndex();
int gifIndex();

// Runs ImageMagick's convert with the arguments; false when it is missing or fails.
bool magick(const QStringList& arguments);
bool hasMagick();
// identify -format '%m %w %h %n' of a file, empty on failure.
QString identify(const QString& path);

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// The plain "{Filename}" expansion, until the placeholder engine is linked.
QString fileNameOnly(const QString& nameTemplate, const QString& folder, const QString& name, const NameSource&);

// Parameters that convert to the given format with no actions.
ConvertParams paramsFor(const QStringList& files, int format);

// Records every signal of a worker, in order, as short text lines such as
// "loaded 0 <name> 0", "saved 1 <name> -513", "progress 50 1".
class SignalLog {
public:
    explicit SignalLog(ConvertThread& worker);
    QStringList lines;
};

class EngineTest : public WorkFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace enginetest
