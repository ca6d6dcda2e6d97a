/*
 * Builds one batch-file command line from actions, an output format and files. Action arguments go
 * through escapeForCmd and paths through quotePathForCmd, while the format part consists of fixed
 * words and integers, which hold no characters the interpreter treats as operators.
 */
#include "app/ui/mainwindow/scriptexport.h"

#include "app/actions/processbase.h"
#include "app/core/settings/knownformats.h"

// Walks the bytes once while tracking whether they stand inside double quotes. For example, a&b
// "c&d" 50% becomes a^&b "c&d" 50%%.
QByteArray escapeForCmd(const QByteArray& args) {
    QByteArray out;
    out.reserve(args.size() + 8);
    bool quoted = false;
    for (char c : args) {
        if (c == '\r' || c == '\n') c = ' ';
        if (c == '"') quoted = !quoted;
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Between quotes the interpreter takes operators literally, and a caret added there would
        // become part of the argument.
        if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>' || c == '^')) out += '^';
        out += c;
    }
    // An unbalanced quote would leave the rest of the line quoted, so the
    // escapes above would be read literally: close it.
    if (quoted) out += '"';
    return out;
}

// The empty array means refusal. An empty path is not mistaken for one, because it still yields
// the two quotes.
QByteArray quotePathForCmd(const QString& path) {
    if (path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        return QByteArray();
    QByteArray bytes = path.toUtf8();
    bytes.replace("%", "%%");
    return '"' + bytes + '"';
}

namespace {

// A value that does not convert to an integer becomes 0.
QByteArray number(const QVariant& v) { return QByteArray::number(v.toInt()); }

QByteArray formatPart(int formatIndex, const FormatSettingsParams& settings) {
    QByteArray out;
    // A negative index means no output format; an index that matches none of the branches adds no
    // words either.
    if (formatIndex < 0) return out;
    if (formatIndex == knownFormatIndex(KnownWebp)) {
        out = "-out webp ";
        for (const auto& kv : settings) {
            // Method 2 ends the loop at once, so a quality that comes after it is not written.
            if (kv.first == "method" && kv.second.toInt() == 2) return out + "-q -1 ";
            if (kv.first == "quality") out += "-q " + number(kv.second) + ' ';
        }
    } else if (formatIndex == knownFormatIndex(KnownJpeg)) {
        out = "-out jpeg ";
        for (const auto& kv : settings) {
            if (kv.first == "quality") out += "-q " + number(kv.second) + ' ';
            if (kv.first == "optimizeHuffman" && kv.second.toBool()) out += "-opthuff ";
            if (kv.first == "progressive" && kv.second.toBool()) out += "-i ";
        }
    } else if (formatIndex == knownFormatIndex(KnownJpegli)) {
        out = "-out jpegli ";
        for (const auto& kv : settings)
            if (kv.first == "quality") out += "-q " + number(kv.second) + ' ';
    } else if (formatIndex == knownFormatIndex(KnownPng)) {
        out = "-out png ";
        for (const auto& kv : settings) {
            if (kv.first == "level") out += "-clevel " + number(kv.second) + ' ';
            if (kv.first == "interlaced" && kv.second.toBool()) out += "-i ";
        }
    } else if (formatIndex == knownFormatIndex(KnownTiff)) {
        out = "-out tiff ";
        for (const auto& kv : settings) {
            if (kv.first == "compress") out += "-c " + (kv.second.toInt() == 5 ? QByteArray("8") : number(kv.second)) + ' ';
            if (kv.first == "quality") out += "-q " + number(kv.second) + ' ';
        }
    }
    return out;
}

}  // namespace

// Each action is escaped on its own, so an unbalanced quote is closed before the next action
// begins. With no actions, PNG at level 6 and the file a.png, the line is: kestrine -out png
// -clevel 6 "a.png" and a final blank.
QByteArray kestrineCommandLine(const QList<ActionInstance>& actions, int formatIndex,
                               const FormatSettingsParams& formatSettings, const QStringList& files,
                               QStringList* skipped) {
    QByteArray line = "kestrine ";
    for (const ActionInstance& action : actions)
        line += escapeForCmd(action.prototype->commandLineArgs(action.params)) + ' ';
    line += formatPart(formatIndex, formatSettings);
    for (const QString& file : files) {
        const QByteArray quoted = quotePathForCmd(file);
        if (quoted.isEmpty()) {
            if (skipped) *skipped << file;
            continue;
        }
        line += quoted + ' ';
    }
    return line;
}
