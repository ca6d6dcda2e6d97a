// Codecs run through temporary files: fake tools written by the tests
// (success, failure, crash, hang, no output), stub libraries, and the real
// jbig2dec and rsvg-convert as their own references. Every case checks that
// the private temporary folder is empty afterwards.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/external/codec_adapter.h"
#include "lib/platform/subprocess.h"
#include "tests/lib/external/dng_fixture.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;
using fmtest::Loaded;

namespace {

// Lists a folder's entries (without . and ..).
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    // A folder that can't be opened gives the same empty list as an empty one, so an emptiness
    // check also passes when the folder is gone.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// The command goes through the shell, so callers put paths in single quotes: `in_` holds a space
// and would otherwise split into two words.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// An 8 x 8 JBIG2 file (one generic MMR region, right half black).
const char kJbig2Hex[] =
    "974a42320d0a1a0a0100000001000000003000010000001300000008000000080000000000000000000000000000012600"
    "010000001500000008000000080000000000000000000136ffff00000002310001000000000000000333000000000000";

// Takes two digits per byte, so "974a" gives 0x97, 0x4a. A single digit left at the end is
// dropped, and a pair that doesn't start with a hex digit makes std::stoi throw.
Bytes fromHex(const char* hex) {
    Bytes b;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) b.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return b;
}

// Gives each test its own folder tree and points the plug-in folder and TMPDIR into it before the
// library starts. Tools and stub libraries must be in `plugins_` before startLibrary(), because
// entries are settled at start; a test that changes them stops and starts the library again. The
// environment and the tool time limit belong to the whole process, so TearDown puts them back.
class TempCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* t = std::getenv("TMPDIR");
        if (t) savedTmp_ = t;
        // An empty TMPDIR counts as unset, or the folder would be made directly under "/". mkdtemp
        // writes the final name over the X's, so it needs a string it can change.
        std::string pattern = std::string(t && *t ? t : "/tmp") + "/brimsel_ext_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        root_ = pattern;
        plugins_ = root_ + "/Plugins";
        tmp_ = root_ + "/tmp";
        in_ = root_ + "/in put";  // a space in every source path
        for (const std::string& d : {plugins_, tmp_, in_}) ASSERT_EQ(0, mkdir(d.c_str(), 0700));
        setenv("BRIMSEL_PLUGIN_DIR", plugins_.c_str(), 1);
        // Set only after `root_` was made under the old TMPDIR. From here on temporary files go to
        // a folder that starts empty, so whatever TearDown finds there was left behind by the
        // test.
        setenv("TMPDIR", tmp_.c_str(), 1);
        // Keeps the hanging tools short: they are stopped after 1.5 s instead of running their 30
        // s sleep.
        codecSetToolTimeLimitMs(1500);
        // The gradient changes only from top to bottom; the single yellow point makes a left-right
        // mix-up show as well.
        ASSERT_TRUE(run("convert -size 13x7 gradient:red-blue -fill yellow -draw 'point 3,2' '" + in_ + "/ref.png'"));
        ASSERT_TRUE(run("convert '" + in_ + "/ref.png' -quality 95 '" + in_ + "/ref.jpg'"));
    }
    void TearDown() override {
        // The library is stopped first, so the check below sees what remains after its exit.
        stopLibrary();
        // EXPECT and not ASSERT: a failure here must not return early, or the environment would
        // stay changed for the following tests.
        EXPECT_TRUE(entries(tmp_).empty()) << "left in the temporary folder: " << entries(tmp_).size();
        if (savedTmp_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", savedTmp_.c_str(), 1);
        unsetenv("BRIMSEL_PLUGIN_DIR");
        codecSetToolTimeLimitMs(60000);
        run("rm -rf '" + root_ + "'");
    }
    void startLibrary() {
        fmtest::libraryUp();
        started_ = true;
    }
    void stopLibrary() {
        // The flag pairs each libraryExit with one start, so a test may stop the library itself
        // and TearDown and the destructor can call this again without effect.
        if (started_) libraryExit();
        started_ = false;
    }
    // A fake tool in the plug-in folder: a shell script with this body.
    void tool(const std::string& name, const std::string& body) {
        const std::string p = plugins_ + "/" + name, text = "#!/bin/sh\n" + body + "\n";
        fmtest::writeFile(p, Bytes(text.begin(), text.end()));
        // The file has to be executable to be started as a program; its first line then hands it
        // to /bin/sh, where $1, $2 and so on are the arguments the codec passed.
        chmod(p.c_str(), 0755);
    }
    void loadAs(Loaded* l, const std::string& path, const char* format) {
        // Without a format the index is -1, which leaves the choice to the loader. An unregistered
        // name also gives -1, so a misspelt one acts like no format at all.
        fmtest::load(l, path, 0, 0, format ? formatIndexByName(format) : -1);
    }
    // Decodes a reference file with the library itself, which must be running. Lossy JPEG can thus
    // be compared exactly, as both sides go through the same reader. EXPECT is used because ASSERT
    // can't return from a function with a value.
    oracle::Image reference(const char* name) {
        Loaded l;
        loadAs(&l, in_ + "/" + name, nullptr);
        EXPECT_EQ(kImageOk, l.result);
        return fmtest::rgbOf(l.bm);
    }

    std::string savedTmp_, root_, plugins_, tmp_, in_;
    bool started_ = false;

public:
    ~TempCodecTest() override { stopLibrary(); }
};

// What each fake tool does with its arguments to succeed.
struct FakeTool {
    const char* tool;
    // Serves both as the name of the format entry and as the extension of the source file.
    const char* format;
    const char* input;      // reference file the source is a copy of
    const char* formatText;
    const char* success;    // shell body that writes the output
};

// The scripts show where each tool finds its paths: bpgdec has the output in $2 and the source in
// $3, lepton the source in $1 and the output in $2. packJPG gets only its input, in $2, and writes
// beside it with the extension changed, as from a/b.pjg to a/b.jpg.
const FakeTool kFakeTools[] = {
    {"bpgdec", "bpg", "ref.png", "BPG", "printf '%s\\n' \"$@\" > \"$LOG\"; cp \"$3\" \"$2\""},
    {"lepton", "lep", "ref.jpg", "Lepton", "printf '%s\\n' \"$@\" > \"$LOG\"; cp \"$1\" \"$2\""},
    {"packJPG", "pjg", "ref.jpg", "PackJPG",
     "printf '%s\\n' \"$@\" > \"$LOG\"; cp \"$2\" \"$COPY\"; cp \"$2\" \"${2%.pjg}.jpg\""},
};

TEST_F(TempCodecTest, FakeToolsDecodeThroughOurReaders) {
    for (const FakeTool& f : kFakeTools) {
        SCOPED_TRACE(f.tool);
        const std::string log = root_ + "/args.log", copy = root_ + "/copy.pjg";
        // The scripts read LOG and COPY from the environment they inherit, so both are set before
        // a tool can run.
        setenv("LOG", log.c_str(), 1);
        setenv("COPY", copy.c_str(), 1);
        tool(f.tool, f.success);
        startLibrary();
        // The leading dash in the file name would look like an option if the name were passed
        // without its folder.
        const std::string src = in_ + "/-picture." + f.format;
        // Not a multiple of 4096 bytes: the packJPG copy must be byte-exact.
        Bytes data = fmtest::readFile(in_ + "/" + f.input);
        fmtest::writeFile(src, data);
        Loaded l;
        loadAs(&l, src, f.format);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ(f.formatText, l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(reference(f.input), fmtest::rgbOf(l.bm)));
        // The source path, space and all, reaches the tool as one argument.
        const std::string args = "\n" + fmtest::readText(log);
        // The newlines on both sides make this match a whole argument; the one put before the log
        // lets the first argument match too. packJPG writes next to its input, so it is given
        // another path than the source, and the content it received is compared instead.
        if (std::string(f.tool) != "packJPG") EXPECT_NE(std::string::npos, args.find("\n" + src + "\n")) << args;
        else EXPECT_EQ(data, fmtest::readFile(copy));
        stopLibrary();
        unsetenv("LOG");
        unsetenv("COPY");
    }
}

TEST_F(TempCodecTest, FailingToolsGiveAnErrorAndLeaveNothing) {
    struct Mode {
        const char* name;
        const char* body;
    };
    // The modes differ in what the caller can notice: an exit code, death by a signal, success
    // without a file, no end at all, and output files beside a failing exit code. In the last,
    // `for a` without a list walks the script's own arguments.
    const Mode modes[] = {
        {"failure", "exit 3"},
        {"crash", "kill -SEGV $$"},
        {"no output", "exit 0"},
        {"hang", "sleep 30"},
        {"junk then failure", "for a; do echo junk > \"$a\" 2>/dev/null; done; exit 1"},
    };
    for (const FakeTool& f : kFakeTools) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(f.tool) + ": " + m.name);
            tool(f.tool, m.body);
            startLibrary();
            const std::string src = in_ + "/x." + f.format;
            fmtest::writeFile(src, fmtest::readFile(in_ + "/" + f.input));
            const auto t0 = std::chrono::steady_clock::now();
            Loaded l;
            loadAs(&l, src, f.format);
            // The source starts out as a good PNG or JPEG under another extension, so this would
            // also fail if the loader quietly fell back to a reader chosen by content.
            EXPECT_NE(kImageOk, l.result);
            // Well short of the hanging tool's 30 s: it was not waited for.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
            stopLibrary();
            EXPECT_TRUE(entries(tmp_).empty());
            // The junk mode wrote into its arguments: the source is the
            // caller's file, the tool's outputs lived in the private folder.
        }
    }
}

TEST_F(TempCodecTest, EntriesWithoutTheirCodecLeaveTheTable) {
    startLibrary();
    for (const char* name : {"bpg", "lep", "pjg", "clip", "lip", "rwz"}) EXPECT_EQ(-1, formatIndexByName(name)) << name;
    stopLibrary();
    // This script decodes nothing, yet the entry must appear: registration depends on the tool
    // being present at start, not on what it can do.
    tool("bpgdec", "exit 0");
    startLibrary();
    EXPECT_GE(formatIndexByName("bpg"), 0);
}

TEST_F(TempCodecTest, PackJpgLibraryTakesOverWhenTheToolLeavesNoOutput) {
    // BRIMSEL_STUB_DIR must be a quoted string, as the compiler joins it to the literals on either
    // side.
    run("cp " BRIMSEL_STUB_DIR "/packJPG.so '" + plugins_ + "/'");
    tool("packJPG", "exit 0");
    startLibrary();
    const std::string src = in_ + "/photo.pjg";
    // A plain JPEG serves as the packed file, since the stub library copies whatever starts with
    // FF D8.
    fmtest::writeFile(src, fmtest::readFile(in_ + "/ref.jpg"));
    Loaded l;
    loadAs(&l, src, nullptr);
    ASSERT_EQ(kImageOk, l.result);
    // The text tells the two routes apart: the command-line tool gives "PackJPG", the library
    // "PackJpeg".
    EXPECT_STREQ("PackJpeg", l.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(reference("ref.jpg"), fmtest::rgbOf(l.bm)));
    // A file the library does not take is not recognised.
    Loaded bad;
    fmtest::writeFile(src, Bytes(100, 'x'));
    loadAs(&bad, src, nullptr);
    EXPECT_NE(kImageOk, bad.result);
}

// Highest byte first, so 64 becomes seven zero bytes and then 0x40.
Bytes be64(uint64_t v) {
    Bytes b;
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

TEST_F(TempCodecTest, ClipStudioChecksItsChunksBeforeCallingTheLibrary) {
    run("cp " BRIMSEL_STUB_DIR "/clip.so '" + plugins_ + "/'");
    const std::string mark = root_ + "/called", png = in_ + "/ref.png";
    setenv("BRIMSEL_STUB_MARK", mark.c_str(), 1);
    setenv("BRIMSEL_STUB_PNG", png.c_str(), 1);
    startLibrary();
    // Builds a 64-byte file: 8 bytes of magic, the size 64, then the offset 24. These take 8 + 8 +
    // 8 = 24 bytes, so the offset points exactly at the second chunk's name. `second` must have at
    // least 8 characters.
    auto clip = [&](const char* second) {
        Bytes b = {'C', 'S', 'F', 'C', 'H', 'U', 'N', 'K'};
        Bytes size = be64(64), off = be64(24);
        b.insert(b.end(), size.begin(), size.end());
        b.insert(b.end(), off.begin(), off.end());
        b.insert(b.end(), second, second + 8);
        b.resize(64, 0);
        return b;
    };
    struct Case {
        const char* name;
        const char* format;
        Bytes data;
        ImageResult result;
    };
    Bytes lip(std::begin("SQLite format 3"), std::end("SQLite format 3"));
    lip.resize(100, 0);
    const std::vector<Case> cases = {
        {"clip", "clip", clip("CHNKHead"), kImageOk},
        {"lip", "lip", lip, kImageOk},
        {"second chunk wrong", "clip", clip("CHNKXxxx"), kImageNotRecognised},
        {"not a clip", "clip", Bytes(64, 'a'), kImageNotRecognised},
        {"short header", "clip", Bytes{'C', 'S', 'F'}, kImageReadError},
        {"chunk offset past the end", "clip", [] { Bytes b = {'C', 'S', 'F', 'C', 'H', 'U', 'N', 'K'};
             // Both numbers are 2^64 - 1 in a file of only 24 bytes. Adding 8 to such an offset in
             // 64 bits wraps round to 7, so a bounds check on the sum alone would let it through.
             Bytes o = be64(~0ull); b.insert(b.end(), o.begin(), o.end()); b.insert(b.end(), o.begin(), o.end());
             return b; }(), kImageReadError},
        {"not SQLite", "lip", Bytes(100, 'q'), kImageNotRecognised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the mark of an earlier case, which would otherwise read as a library call in
        // this one.
        unlink(mark.c_str());
        const std::string src = in_ + "/doc." + c.format;
        fmtest::writeFile(src, c.data);
        Loaded l;
        loadAs(&l, src, c.format);
        // A load the reader refuses may be passed on; what matters is the
        // reader's own answer, seen when no other entry takes the file.
        if (c.result == kImageOk) {
            ASSERT_EQ(kImageOk, l.result);
            EXPECT_STREQ("Clip Studio", l.info.formatText);
            // The stub writes ref.png whatever the source holds, so equal pixels show that the
            // picture came from the library's output file.
            EXPECT_TRUE(fmtest::sameRgb(reference("ref.png"), fmtest::rgbOf(l.bm)));
        } else {
            EXPECT_NE(kImageOk, l.result);
            EXPECT_NE(0, access(mark.c_str(), F_OK)) << "library called";
        }
    }
    unsetenv("BRIMSEL_STUB_MARK");
    unsetenv("BRIMSEL_STUB_PNG");
}

// The stub library's packing: magic, restored size, then the raw file.
Bytes rawzor(uint32_t restoredSize, const Bytes& raw) {
    Bytes b = {'R', 'W', 'Z', '!'};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(restoredSize >> (8 * i)));
    b.insert(b.end(), raw.begin(), raw.end());
    return b;
}

TEST_F(TempCodecTest, RawzorRestoresTheRawFileForTheCameraRawReader) {
    if (!dngfix::haveDngTools()) GTEST_SKIP() << "python3-tifffile (with numpy) is not installed";
    run("cp " BRIMSEL_STUB_DIR "/rwz_sdk.so '" + plugins_ + "/'");
    const std::string dng = in_ + "/shot.dng", src = in_ + "/shot.rwz", mark = root_ + "/preview asked";
    ASSERT_TRUE(dngfix::makeDng(dng));
    const Bytes raw = fmtest::readFile(dng);
    setenv("BRIMSEL_STUB_MARK", mark.c_str(), 1);
    startLibrary();
    fmtest::writeFile(src, rawzor(uint32_t(raw.size()), raw));
    Loaded direct, restored;
    // The same DNG read directly is the yardstick: restoring must hand the camera raw reader an
    // equivalent file.
    loadAs(&direct, dng, "dng");
    loadAs(&restored, src, nullptr);
    ASSERT_EQ(kImageOk, direct.result);
    ASSERT_EQ(kImageOk, restored.result);
    EXPECT_GT(restored.bm.width, 0);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(direct.bm), fmtest::rgbOf(restored.bm)));
    // Only the stub's metadata-and-preview call leaves the mark. The full load has to be checked
    // before the thumbnail load, because the mark stays once it is made.
    EXPECT_NE(0, access(mark.c_str(), F_OK)) << "a full load restores the whole file";
    Loaded thumb;
    fmtest::load(&thumb, src, 0, kLoadQuickThumbnail, formatIndexByName("rwz"));
    EXPECT_EQ(kImageOk, thumb.result);
    EXPECT_EQ(0, access(mark.c_str(), F_OK)) << "a thumbnail load asks for metadata and preview only";

    struct Case {
        const char* name;
        Bytes data;
    };
    // The first case is the bare DNG, which lacks "RWZ!" and so fails the stub's check. The sizes
    // that follow are 0, 2^30 + 1 = 1073741825, and 0xFFFFFFFF, which the stub hands over in an
    // int as -1. In the last case the library succeeds and the raw reader has to refuse the 100
    // bytes.
    const Case cases[] = {
        {"refused by the library", raw},
        {"zero restored size", rawzor(0, raw)},
        {"restored size past the cap", rawzor((1u << 30) + 1, raw)},
        {"restored size of 4 GB", rawzor(0xFFFFFFFFu, raw)},
        {"restored data is no raw file", rawzor(100, Bytes(100, 'x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::writeFile(src, c.data);
        Loaded l;
        loadAs(&l, src, "rwz");
        EXPECT_NE(kImageOk, l.result);
    }
    unsetenv("BRIMSEL_STUB_MARK");
}

TEST_F(TempCodecTest, Jbig2decIsTheReferenceForJbig2) {
    if (!fmtest::haveTools({"jbig2dec"})) GTEST_SKIP() << "jbig2dec not installed";
    startLibrary();
    // The reference goes into `root_`, not `tmp_`, where TearDown would count it as a leftover.
    const std::string src = in_ + "/page.jb2", ref = root_ + "/ref.pbm";
    fmtest::writeFile(src, fromHex(kJbig2Hex));
    ASSERT_TRUE(run("jbig2dec -o '" + ref + "' '" + src + "' >/dev/null 2>&1"));
    Loaded l, r;
    loadAs(&l, src, "jb2");
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("JBIG 2", l.info.formatText);
    loadAs(&r, ref, nullptr);
    ASSERT_EQ(kImageOk, r.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(r.bm), fmtest::rgbOf(l.bm)));
    // The comparison above only shows that two results agree; this ties them to the known width.
    EXPECT_EQ(8, l.bm.width);
    // A damaged file: jbig2dec fails, nothing is delivered, nothing is left.
    Bytes cut = fromHex(kJbig2Hex);
    cut.resize(20);
    fmtest::writeFile(src, cut);
    Loaded bad;
    loadAs(&bad, src, "jb2");
    EXPECT_NE(kImageOk, bad.result);
}

TEST_F(TempCodecTest, RsvgConvertIsTheReferenceForSvg) {
    if (!fmtest::haveTools({"rsvg-convert"})) GTEST_SKIP() << "rsvg-convert not installed";
    startLibrary();
    const std::string src = in_ + "/drawing.svg", ref = root_ + "/ref.png";
    // The circle spans x from 1 to 9 of 20, so a mirrored picture would differ, and its red and
    // blue parts are unequal, so swapped channels would too.
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
        "<rect width='20' height='10' fill='#fff'/><circle cx='5' cy='5' r='4' fill='#c03'/></svg>";
    fmtest::writeFile(src, Bytes(svg.begin(), svg.end()));
    ASSERT_TRUE(run("rsvg-convert -o '" + ref + "' '" + src + "'"));
    Loaded l, r;
    loadAs(&l, src, nullptr);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("SVG", l.info.formatText);
    loadAs(&r, ref, nullptr);
    ASSERT_EQ(kImageOk, r.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(r.bm), fmtest::rgbOf(l.bm)));
}

TEST(CodecAdapter, SourcePathsAreAbsoluteAndNeverPassForOptions) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here(cwd);
    // An absolute path begins with a slash, so a tool can't take it for an option even when the
    // file name starts with a dash.
    EXPECT_EQ(here + "/-o.bpg", codecPathArgument("-o.bpg"));
    EXPECT_EQ("/in put/-x.bpg", codecPathArgument("/in put/-x.bpg"));
    EXPECT_EQ(here + "/a b.bpg", codecPathArgument("a b.bpg"));
    // The path is only joined to the current folder: ".." stays as written, and the file need not
    // exist.
    EXPECT_EQ(here + "/sub/../c.bpg", codecPathArgument("sub/../c.bpg"));
}

TEST_F(TempCodecTest, AToolReadsAnInputGivenByRelativePath) {
    if (!fmtest::haveTools({"jbig2dec"})) GTEST_SKIP() << "jbig2dec not installed";
    startLibrary();
    fmtest::writeFile(in_ + "/relative.jb2", fromHex(kJbig2Hex));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(in_.c_str()), 0);
    Loaded l;
    loadAs(&l, "relative.jb2", "jb2");
    // Goes back before the checks and before TearDown deletes the folder, so later tests don't run
    // in a directory that is gone.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(kImageOk, l.result);
    EXPECT_EQ(8, l.bm.width);
}

TEST(Subprocess, TimeLimitEndsTheProgramAndItsChildren) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string pidFile = scratch.file("pid");
    const auto t0 = std::chrono::steady_clock::now();
    // The shell starts a sleep in the background, writes that child's process number ($!) to the
    // file and stays alive in `wait`. When the limit of 300 runs out there are thus two processes
    // to end, not one.
    const SubprocessResult r =
        subprocessRun("/bin/sh", {"-c", "sleep 30 & echo $! > '" + pidFile + "'; wait"}, scratch.path(), 300);
    EXPECT_EQ(kSubprocessTimedOut, r.status);
    // Well short of the child's 30 s sleep: neither it nor its child was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
    const std::string pid = fmtest::readText(pidFile);
    ASSERT_FALSE(pid.empty());
    // Gone, or a zombie waiting for its new parent to reap it.
    usleep(100000);
    // std::stoi drops the newline that echo wrote after the number. An empty text here means that
    // the process no longer exists.
    const std::string stat = fmtest::readText("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    // The line reads like "1234 (sleep) Z 1 ...", with the state after the name. The name may
    // itself contain a bracket, so the last one is searched for; three characters from there give
    // ") Z" for a zombie.
    const size_t close = stat.rfind(')');
    EXPECT_TRUE(stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0)) << stat;
    // A program that can't be started has a status of its own, distinct from the timeout above;
    // here it is a bare name without a folder.
    EXPECT_EQ(kSubprocessNotStarted, subprocessRun("sh", {}, "", 1000).status);
}

}  // namespace
