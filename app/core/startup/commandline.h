#pragma once
// The headless "-cli" road: script, then "@" with a list file or files and
// folders; everything runs without a window.
#include <QString>
#include <QStringList>


// Exit statuses of the headless batch.
enum CliExitCode : int {
    CliAllConverted = 0,
    CliSomeFailed = 1,
    CliUnusableInput = 2,  // script or list file could not be used
};

// Reads a list file: one path a line, blank lines skipped, lines trimmed,
// UTF-8 unless a byte-order mark says otherwise. False when it cannot be
// used, with the reason in words: it cannot be opened or read, it is a
// folder or a device, it is over kMaxListFileBytes, or it holds NUL bytes in
// 8-bit text (it is no text). Pipes and standard input work. A stop signal
// (see stopsignals.h) ends the reading at once: false with *stopped (when
// given) set.
bool readInputListFile(const QString& path, QStringList* files, QString* reason = nullptr, bool* stopped = nullptr);
constexpr int kMaxListFileBytes = 64 * 1024 * 1024;

// Turns the input arguments into a flat list: a folder becomes the pictures
// directly in it (scanFolderForImages, not recursive; the image library must
// have started); anything else stays as given. Start-up options (-ini and its path, -testnew, -en,
// -noDpiScaling) are dropped; after "--" every argument is an input.
// *named (when given) counts the arguments that name an input.
QStringList expandInputArguments(const QStringList& inputs, int* named = nullptr);
// Inputs named by relative paths made absolute against the working folder,
// where the user named them: a batch may work from another folder. Empty
// names stay empty.
QStringList inputsFromWorkingFolder(const QStringList& paths);
// The arguments without the start-up options: -ini and its path, -testnew,
// -en, -noDpiScaling and the window's -output=FOLDER; after "--" every
// argument is kept.
QStringList withoutStartupOptions(const QStringList& arguments);

// The program's usage, as --help prints it.
QString commandLineUsage();
// --help, -h or --version as the first argument (or right after "-cli"):
// prints the usage or the version on standard output and returns true,
// before any window or settings are touched.
bool printInformationOption(const QStringList& arguments);

// The first argument that looks like an option ('-' and more) and is none
// of ours or of Qt's, before any "--"; empty when there is none. "-cli" counts
// only as the first argument, and the script after it is no option.
QString unknownOption(const QStringList& arguments);
// Refuses an unknown option: names it and prints the usage on standard error,
// returns true. Meant to run before any display is opened.
bool refuseUnknownOption(const QStringList& arguments);

