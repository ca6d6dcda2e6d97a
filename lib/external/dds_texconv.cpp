/*
 * Gives the DDS reader a second route: ddsReadImageWith receives ddsReadViaTexconv as a callback,
 * which has texconv.exe turn the file into a PNG and reads that instead. The callback returns
 * false, with *result untouched, when no PNG could be made. Once it returns true, *result holds
 * the PNG reader's outcome, which may still be a failure.
 */
#include "lib/external/dds_texconv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/core/stream.h"
#include "lib/external/codec_adapter.h"
#include "lib/formats/general/dds.h"
#include "lib/platform/dynlib.h"
#include "lib/platform/subprocess.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// The PNG texconv leaves for an input: its file name with the text from the
// last "." replaced, or ".png" added to a name without one.
std::string convertedName(const std::string& input) {
    // The folder goes first, so a dot in it does not count: "/a.b/tex" gives "tex.png" and
    // "/a/b.c.dds" gives "b.c.png".
    const size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name + ".png";
}

std::string absolutePath(const char* path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : std::string();
}

bool ddsReadViaTexconv(FileStream* stream, ReadContext* ctx, const char* description, ImageResult* result) {
    char dir[4096];
    if (!stream->path || !dynlibPluginDirectory(dir, sizeof dir)) return false;
    const std::string tool = std::string(dir) + "texconv.exe";
    struct stat info;
    // Checked here and not through codecFindTool, which would drop the ".exe" from the name.
    if (stat(tool.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(tool.c_str(), X_OK) != 0) return false;
    const std::string input = absolutePath(stream->path);
    if (input.empty()) return false;
    // A folder of its own per call: loads of same-named files never meet.
    ScratchFolder scratch;
    // The folder has to outlive codecReadOutput below, because the PNG lies in it.
    if (!scratch.ok()) return false;
    const std::vector<std::string> args = {"-ft", "png", "-f", "R8G8B8A8_UNORM", "-y", "-o", scratch.path(), input};
    if (!codecRunTool(tool, args, scratch.path())) return false;
    const std::string output = scratch.path() + "/" + convertedName(input);
    // The tool's exit status is not reported by codecRunTool, so the file's presence decides.
    if (access(output.c_str(), R_OK) != 0) return false;
    *result = codecReadOutput(output, ctx, codecReadPng, description);
    return true;
}

}  // namespace

ImageResult ddsReadWithTexconv(FileStream* stream, ReadContext* ctx) {
    return ddsReadImageWith(stream, ctx, ddsReadViaTexconv);
}

// ---- format table rows
extern const FormatDescriptor fmtDds = {kFormatProbe, "dds", "Direct Draw Surface", "dds",
    ddsReadWithTexconv, ddsWriteImage, writeCapsThreeFourChannel};
