/*
 * Exercises the stream functions on small real files: opening, reading and writing values in both
 * byte orders, parsing text, and handling temporary names. TempFile puts known bytes on disk, a
 * test opens them as a FileStream, and written output is read back with plain stdio, independently
 * of the code under test. A stream must be closed before contents() is compared, because output
 * may still be buffered. Many checks depend on the file position left by the call before, so
 * reordering them changes the expected values.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/stream.h"

namespace {

// A file with the given bytes, removed when the fixture goes away.
struct TempFile {
    char path[kTempNameSize];
    explicit TempFile(const std::string& bytes) {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_NE(0u, tempFileName(path));
        FILE* f = std::fopen(path, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempFile() { fileDeleteWide(path); }
    // The caller owns the returned stream and must pass it to streamClose. The result is null when
    // the mode cannot open the file.
    FileStream* open(int mode = kStreamReadBinary) const {
        StreamSource src;
        streamSourceInit(&src, path);
        return streamOpen(&src, mode);
    }
    // A missing file reads as an empty string here, so a test that cares about existence has to
    // check it separately.
    std::string contents() const {
        std::string out;
        FILE* f = std::fopen(path, "rb");
        if (!f) return out;
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(char(c));
        std::fclose(f);
        return out;
    }
};

TEST(Stream, OpenModesAndTables) {
    TempFile empty("");
    // The read modes 17 and 33 refuse an empty file, while the write mode 19 accepts it. Only the
    // half of the function table that fits the mode is filled, so a caller must not use the other
    // half.
    EXPECT_EQ(nullptr, empty.open(17));
    EXPECT_EQ(nullptr, empty.open(33));
    FileStream* s = empty.open(19);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->size);
    EXPECT_EQ(nullptr, s->ops.getc);
    EXPECT_NE(nullptr, s->ops.putc);
    streamClose(s);

    TempFile full("abcdef");
    s = full.open(17);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(6, s->size);
    EXPECT_EQ(6, s->size32);
    EXPECT_NE(nullptr, s->ops.readU32Be);
    EXPECT_EQ(nullptr, s->ops.write);
    EXPECT_EQ('a', s->ops.getc(s));
    EXPECT_STREQ(full.path, s->path);
    streamClose(s);

    // Mode 27 truncates an existing file and fills only the write half.
    s = full.open(27);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(nullptr, s->ops.read);
    streamClose(s);
    EXPECT_EQ("", full.contents());

    // A source without a path still gives a stream, but one with no file behind it, and its size
    // is kNoFileSize rather than 0.
    StreamSource none;
    streamSourceInit(&none, nullptr);
    s = streamOpen(&none, 17);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(kNoFileSize, s->size);
    EXPECT_EQ(nullptr, s->file);
    EXPECT_EQ(nullptr, s->path);
    streamClose(s);
    streamClose(nullptr);

    StreamSource missing;
    streamSourceInit(&missing, "/nonexistent/dir/x.bin");
    EXPECT_EQ(nullptr, streamOpen(&missing, 17));
    EXPECT_EQ(nullptr, streamOpen(&missing, 18));
}

// Writing from the start: what was there goes, an empty file is written in
// place (the same inode, as a save's private file must stay), a missing one is
// made, and the descriptor is not handed to programs the process starts.
TEST(Stream, WriteModesStartFromNothing) {
    for (const int mode : {int(kStreamWriteBinary), int(kStreamWriteText)}) {
        SCOPED_TRACE(mode);
        TempFile longer("0123456789");
        FileStream* s = longer.open(mode);
        ASSERT_NE(nullptr, s);
        // The count returned is of items, as with fwrite: one item of two bytes gives 1.
        EXPECT_EQ(1u, s->ops.write("xy", 2, 1, s));
        const int flags = ::fcntl(fileno(s->file), F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC));
        streamClose(s);
        // Without truncation the old tail would remain and this would read "xy23456789".
        EXPECT_EQ("xy", longer.contents());

        TempFile empty("");
        struct stat before, after;
        ASSERT_EQ(0, ::stat(empty.path, &before));
        s = empty.open(mode);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(1u, s->ops.write("abc", 3, 1, s));
        streamClose(s);
        ASSERT_EQ(0, ::stat(empty.path, &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ("abc", empty.contents());

        TempFile gone("");
        fileDeleteWide(gone.path);
        s = gone.open(mode);
        ASSERT_NE(nullptr, s);
        streamClose(s);
        EXPECT_EQ(0, ::access(gone.path, F_OK));
    }
    StreamSource folder;
    streamSourceInit(&folder, "/");
    EXPECT_EQ(nullptr, streamOpen(&folder, kStreamWriteBinary));
}

TEST(Stream, ValueReadersBothOrders) {
    // The lengths are given explicitly because the zero bytes would otherwise end the strings.
    // Offsets 0 to 7 count upwards, 8 holds 1.0 big-endian, 12 holds 1.0 little-endian, and 16
    // holds pi as a big-endian double.
    TempFile f(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + std::string("\x3f\x80\x00\x00", 4) + std::string("\x00\x00\x80\x3f", 4) +
               std::string("\x40\x09\x21\xfb\x54\x44\x2d\x18", 8));
    FileStream* s = f.open();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0x0201, streamReadU16Le(s));
    EXPECT_EQ(0x0304, streamReadU16Be(s));
    streamSeek(s, 0, SEEK_SET);
    EXPECT_EQ(0x04030201u, streamReadU32Le(s));
    EXPECT_EQ(0x05060708u, streamReadU32Be(s));
    streamSeek(s, 0, SEEK_SET);
    // Takes all eight counting bytes, which leaves the position at the first float.
    EXPECT_EQ(0x0807060504030201ull, streamReadU64Le(s));
    double v = 0;
    EXPECT_EQ(0, streamReadF32Be(s, &v));
    EXPECT_EQ(1.0, v);
    EXPECT_EQ(0, streamReadF32Le(s, &v));
    EXPECT_EQ(1.0, v);
    EXPECT_EQ(0, streamReadF64Be(s, &v));
    EXPECT_DOUBLE_EQ(3.141592653589793, v);
    // At end of file: floats report 4 and leave the output alone.
    v = 7;
    EXPECT_EQ(4, streamReadF32Le(s, &v));
    EXPECT_EQ(4, streamReadF64Be(s, &v));
    EXPECT_EQ(7, v);
    // 0xFFFF is also a valid stored value, so only streamEof tells the end of the file from real
    // data.
    EXPECT_EQ(0xFFFF, streamReadU16Le(s));
    EXPECT_EQ(0xFFFF, streamReadU16Be(s));
    EXPECT_NE(0, streamEof(s));
    EXPECT_EQ(0, streamSkip(s, 0));
    EXPECT_EQ(0, streamSkip(s, -4));
    // A negative skip moves backwards: from the end at 24, skipping -4 leads to 20.
    EXPECT_EQ(20, streamTell(s));
    streamClose(s);

    // One byte left: it takes part, the missing one counts as 0xFF.
    TempFile one("\x34");
    s = one.open();
    EXPECT_EQ(0xFF34, streamReadU16Le(s));
    streamSeek(s, 0, SEEK_SET);
    // In this order the 0x34 does not show in the result, which equals the one given at end of
    // file.
    EXPECT_EQ(0xFFFF, streamReadU16Be(s));
    streamClose(s);
}

TEST(Stream, U16Arrays) {
    TempFile f(std::string("\x12\xFF\xAB\x00", 4));
    FileStream* s = f.open();
    uint16_t words[2];
    // The third argument picks the byte order: 1 reads the low byte first, so 12 FF is 0xFF12, and
    // 0 reads the high byte first. The result is 1 when all words were read.
    EXPECT_EQ(1, streamReadU16Array(words, 2, 1, s));
    EXPECT_EQ(0xFF12, words[0]);
    streamSeek(s, 0, SEEK_SET);
    EXPECT_EQ(1, streamReadU16Array(words, 2, 0, s));
    EXPECT_EQ(0xAB00, words[1]);
    // 8-bit values are round(v / 257), not the high byte.
    uint8_t scratch[6], eight[3];
    streamSeek(s, 0, SEEK_SET);
    EXPECT_EQ(1, streamReadU16ArrayTo8(scratch, eight, 2, 1, s));
    // 65298 / 257 is 254.08, so 254, where the high byte would be 255. The next value, 171 / 257 =
    // 0.67, rounds up to 1 where the high byte is 0.
    EXPECT_EQ(254, eight[0]);  // 0xFF12
    EXPECT_EQ(1, eight[1]);    // 0x00AB
    streamSeek(s, 0, SEEK_SET);
    EXPECT_EQ(1, streamReadU16ArrayTo8(scratch, eight, 2, 0, s));
    EXPECT_EQ(19, eight[0]);   // 0x12FF
    EXPECT_EQ(170, eight[1]);  // 0xAB00
    streamSeek(s, 0, SEEK_SET);
    // Three words need six bytes and the file has four, so the read reports 0.
    EXPECT_EQ(0, streamReadU16ArrayTo8(scratch, eight, 3, 0, s));
    streamClose(s);
}

TEST(Stream, WritersBothOrders) {
    TempFile f("");
    FileStream* s = f.open(kStreamWriteBinary);
    ASSERT_NE(nullptr, s);
    // The return value is the last byte written, which is the low byte in big-endian order and the
    // high byte in little-endian order.
    EXPECT_EQ(0x04, streamWriteU32Be(0x01020304, s));
    EXPECT_EQ(0x01, streamWriteU32Le(0x01020304, s));
    streamWriteU16Be(0xA1B2, s);
    s->ops.writeU16Le(0xA1B2, s);
    EXPECT_EQ(0, streamWriteF32Be(s, 1.0));
    EXPECT_EQ(0, s->ops.writeF32Le(s, -2.0));
    EXPECT_EQ(3, streamWriteString(s, "abc"));
    EXPECT_EQ(3, s->ops.printf(s, "%d-%s", 7, "x"));
    std::string longText(600, 'z');
    // Formatted output is cut at 511 characters; the other 89 are not written.
    EXPECT_EQ(511, streamPrintf(s, "%s", longText.c_str()));
    streamClose(s);
    const std::string expect = std::string("\x01\x02\x03\x04\x04\x03\x02\x01\xA1\xB2\xB2\xA1", 12) +
                               std::string("\x3f\x80\x00\x00\x00\x00\x00\xc0", 8) + "abc7-x" + std::string(511, 'z');
    EXPECT_EQ(expect, f.contents());
}

// lines and texts run in parallel and need the same length, since one index walks both.
struct LineCase {
    const char* bytes;
    int size;
    std::vector<const char*> lines;  // null for a null result
    std::vector<const char*> texts;  // what the buffer holds after each call
};

TEST(Stream, ReadLine) {
    // A carriage return ends the line and the CR LF pair is dropped, while a lone LF stays in the
    // text. A null result does not mean an empty buffer: "last" has no line end and returns null
    // with its text stored. The size includes the terminator, so 4 yields three characters per
    // call.
    const LineCase cases[] = {
        {"AB\r\nCD\n", 64, {"AB", "CD\n"}, {"AB", "CD\n"}},
        {"A\n", 64, {"A\n"}, {"A\n"}},
        {"A\r\n", 64, {nullptr}, {"A"}},
        {"last", 64, {nullptr}, {"last"}},
        {"\tX", 64, {nullptr}, {"\t"}},
        {"abcdef\n", 4, {"abc", "def"}, {"abc", "def"}},
        {"ab", 1, {nullptr}, {""}},
    };
    for (const LineCase& c : cases) {
        TempFile f(c.bytes);
        FileStream* s = f.open();
        ASSERT_NE(nullptr, s);
        char buf[64];
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const char* got = streamReadLine(buf, c.size, s);
            if (c.lines[i])
                EXPECT_STREQ(c.lines[i], got) << c.bytes << " call " << i;
            else
                EXPECT_EQ(nullptr, got) << c.bytes;
            EXPECT_STREQ(c.texts[i], buf) << c.bytes;
        }
        streamClose(s);
    }
}

TEST(Stream, ReadDecimal) {
    // The result is 0 when the file ends before anything follows the number, and 1 otherwise. A
    // byte after the digits is left for the next read, but with no digits at all, as in "abc", the
    // first byte is consumed and the value is 0. Too large a number is held at INT32_MAX.
    struct Case {
        const char* bytes;
        int32_t value;
        int result;
        int next;  // next byte, -1 at end
    } cases[] = {
        {"  -12x", -12, 1, 'x'},
        {"007", 7, 0, -1},
        {"\r\n\t 42 9", 42, 1, ' '},
        {"abc", 0, 1, 'b'},
        {"   ", 0, 0, -1},
        {"99999999999 ", INT32_MAX, 1, ' '},
    };
    for (const Case& c : cases) {
        TempFile f(c.bytes);
        FileStream* s = f.open();
        ASSERT_NE(nullptr, s);
        // A starting value that no case expects shows that the output is written even when there
        // are no digits.
        int32_t v = -5;
        EXPECT_EQ(c.result, streamReadDecimal(s, &v)) << c.bytes;
        EXPECT_EQ(c.value, v) << c.bytes;
        EXPECT_EQ(c.next, streamGetc(s)) << c.bytes;
        streamClose(s);
    }
    // 63 characters are the limit: the byte after them is consumed.
    TempFile f(std::string(70, '1'));
    FileStream* s = f.open();
    int32_t v;
    EXPECT_EQ(1, streamReadDecimal(s, &v));
    EXPECT_EQ(64, streamTell(s));
    streamClose(s);
}

TEST(Stream, ReadToken) {
    // Leading blanks and newlines are skipped. The delimiter is consumed, so "ab,cd" continues at
    // 'c', and a control byte such as 0x01 ends a token in the same way. A full buffer ends it
    // without losing anything: with size 4, "abc" is returned and 'd' comes next. Result 0 means
    // the file ended, though the token is still filled.
    struct Case {
        const char* bytes;
        char delimiter;
        int size;
        const char* token;
        int result;
        int next;
    } cases[] = {
        {" ab,cd", ',', 16, "ab", 1, 'c'},
        {"\nfoo bar", ' ', 16, "foo", 1, 'b'},
        {"foo bar,", ',', 16, "foo bar", 1, -1},
        {"tail", ',', 16, "tail", 0, -1},
        {"abcdef", ',', 4, "abc", 1, 'd'},
        {"ab\x01z", ',', 16, "ab", 1, 'z'},
    };
    for (const Case& c : cases) {
        TempFile f(c.bytes);
        FileStream* s = f.open();
        ASSERT_NE(nullptr, s);
        char buf[16];
        EXPECT_EQ(c.result, streamReadToken(s, buf, c.size, c.delimiter)) << c.bytes;
        EXPECT_STREQ(c.token, buf);
        EXPECT_EQ(c.next, streamGetc(s)) << c.bytes;
        streamClose(s);
    }
}

TEST(Stream, TempNamesAndDeletion) {
    char a[kTempNameSize], b[kTempNameSize];
    ASSERT_NE(0u, tempFileName(a));
    ASSERT_NE(0u, tempFileNameAnsi(b, sizeof b));
    EXPECT_STRNE(a, b);
    const char* base = std::strrchr(a, '/');
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(0, std::strncmp(base + 1, "t_", 2));
    struct stat st;
    EXPECT_EQ(0, stat(a, &st));  // reserved by an empty file
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0, fileDeleteWide(a));
    EXPECT_EQ(0, fileDelete(b));
    EXPECT_NE(0, fileDelete(a));
    char tiny[4];
    // The terminator counts: "abcdef" needs 7 bytes and gives 0, while "abc" fits exactly and
    // gives 4.
    EXPECT_EQ(0, stringWideToAnsi("abcdef", tiny, sizeof tiny));
    EXPECT_EQ(4, stringWideToAnsi("abc", tiny, sizeof tiny));
    // These values hold on a little-endian machine, where big-endian input has its bytes swapped.
    // The last check also shows that only the low 16 bits of 0x30102 are kept.
    EXPECT_EQ(0x04030201u, endianFromBe32(0x01020304));
    EXPECT_EQ(0x0201, endianFromBe16(0x0102));
    EXPECT_EQ(0x0102, endianFromLe16(0x30102));
}

}  // namespace
