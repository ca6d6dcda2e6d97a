// The rows of a load handed to a save while the load runs: a band of rows
// between the reading thread, which waits while the band is full, and the
// save's row source, which waits while the row it needs is not made yet.
#include "lib/core/loadrows.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/messages.h"
#include "lib/core/readpipe.h"

namespace {

// Rows the band holds: more than a reader decodes at once (16 for JPEG),
// within about a megabyte.
constexpr int32_t kBandMinRows = 32;
constexpr int32_t kBandMaxRows = 128;
constexpr int64_t kBandBytes = int64_t(1) << 20;

}  // namespace

struct LoadRowStream {
    std::string path;
    LoadParams params{};
    LoadRowSink sink{};
    // The picture the rows must make.
    int32_t width = 0, height = 0, bytesPerLine = 0;
    uint16_t pixelType = 0, bytesPerPixel = 0;

    uint8_t* band = nullptr;
    int32_t bandRows = 0;
    std::mutex mutex;
    int32_t made = 0;               // rows the load has filled
    int32_t taken = 0;              // rows the save has taken
    bool ended = false;             // the load has returned
    ImageResult result = kImageOk;  // its result
    bool stop = false;              // the save wants no more rows
    bool otherPicture = false;      // the load began another picture than expected
    // Each side waits for the other only when it must, and is woken only
    // when what it waits for is there: the save for its row (or the end),
    // the load for half the band free (or a stop).
    std::condition_variable rowsMade, roomMade;
    int32_t saveWaitsFor = -1;  // the row the save waits for, -1 when it does not
    int32_t loadWaitsFor = -1;  // the row the load waits to place, -1 when it does not
    std::thread thread;

    // Rows asked out of order come from the picture read whole.
    BitmapRecord whole{};
    bool wholeRead = false;
};

namespace {

bool beginRows(void* user, const LoadRowShape* shape) {
    LoadRowStream* s = static_cast<LoadRowStream*>(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->otherPicture = shape->width != s->width || shape->height != s->height || shape->pixelType != s->pixelType ||
                      shape->bytesPerPixel != s->bytesPerPixel || shape->bytesPerLine != s->bytesPerLine;
    // Taken either way: another picture stops at its first row, unread.
    return true;
}

// Room for the row once the band has half of it free: the load then fills
// a half band before it waits again.
bool roomFor(const LoadRowStream* s, int32_t row) { return row - s->taken < s->bandRows - s->bandRows / 2; }

uint8_t* rowSlot(void* user, int32_t row) {
    LoadRowStream* s = static_cast<LoadRowStream*>(user);
    std::unique_lock<std::mutex> lock(s->mutex);
    if (!s->stop && row - s->taken >= s->bandRows) {
        s->loadWaitsFor = row;
        s->roomMade.wait(lock, [&] { return s->stop || roomFor(s, row); });
        s->loadWaitsFor = -1;
    }
    if (s->stop || s->otherPicture) return nullptr;
    return s->band + int64_t(row % s->bandRows) * s->bytesPerLine;
}

void rowsFilled(void* user, int32_t rows) {
    LoadRowStream* s = static_cast<LoadRowStream*>(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->made = rows;
    if (s->saveWaitsFor >= 0 && s->saveWaitsFor < rows) s->rowsMade.notify_one();
}

void readRows(LoadRowStream* s) {
    BitmapRecord record{};
    ImageInfoRecord info;
    const ImageResult r = imageLoad(s->path.c_str(), &record, &s->params, &info);
    infoFree(&info);
    bitmapFree(&record);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->ended = true;
    s->result = r;
    s->rowsMade.notify_one();
}

void stopReading(LoadRowStream* s) {
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->stop = true;
        s->roomMade.notify_one();
    }
    if (s->thread.joinable()) s->thread.join();
}

// Waits until row is made or the load has ended: whether it is made.
bool waitForRow(LoadRowStream* s, std::unique_lock<std::mutex>& lock, int32_t row) {
    if (s->made <= row && !s->ended) {
        s->saveWaitsFor = row;
        s->rowsMade.wait(lock, [&] { return s->made > row || s->ended; });
        s->saveWaitsFor = -1;
    }
    return s->made > row;
}

// Takes the rows up to row, which frees their room in the band.
void takeUpTo(LoadRowStream* s, int32_t row) {
    s->taken = row + 1;
    if (s->loadWaitsFor >= 0 && roomFor(s, s->loadWaitsFor)) s->roomMade.notify_one();
}

// Whether a record is the picture's: its size, pixel type and row length.
bool samePicture(const BitmapRecord& a, const BitmapRecord& b) {
    return a.width == b.width && a.height == b.height && a.pixelType == b.pixelType &&
           a.bytesPerPixel == b.bytesPerPixel && a.bytesPerLine == b.bytesPerLine;
}

// The picture read whole, for rows asked out of order.
ImageResult readWhole(LoadRowStream* s) {
    stopReading(s);
    BitmapRecord expected{};
    expected.width = s->width;
    expected.height = s->height;
    expected.pixelType = s->pixelType;
    expected.bytesPerPixel = s->bytesPerPixel;
    expected.bytesPerLine = s->bytesPerLine;
    const ImageResult r = loadRowsInto(s->path.c_str(), &s->params, &expected);
    s->whole.pixels = expected.pixels;
    s->whole.bytesPerLine = s->bytesPerLine;
    s->wholeRead = r == kImageOk;
    return r;
}

// The failure of a load that gave no row where one was due.
ImageResult failureOf(const LoadRowStream* s) {
    return s->result != kImageOk && s->result != kImageCancelled ? s->result : ImageResult(kImageReadError);
}

}  // namespace

LoadRowStream* loadRowStreamOpen(const char* path, const LoadParams* params, const BitmapRecord* expected) {
    if (!path || !params || !expected || expected->width < 1 || expected->height < 1 || expected->bytesPerLine < 1)
        return nullptr;
    LoadRowStream* s = new (std::nothrow) LoadRowStream;
    if (!s) return nullptr;
    s->path = path;
    s->params = *params;
    // The save reports its own progress; the read answers to the save alone.
    s->params.progressCallback = nullptr;
    s->params.percentCallback = nullptr;
    s->params.cancelCallback = nullptr;
    s->sink = LoadRowSink{beginRows, rowSlot, rowsFilled, s};
    s->params.rowSink = &s->sink;
    s->width = expected->width;
    s->height = expected->height;
    s->bytesPerLine = expected->bytesPerLine;
    s->pixelType = expected->pixelType;
    s->bytesPerPixel = expected->bytesPerPixel;
    int64_t rows = kBandBytes / s->bytesPerLine;
    rows = rows < kBandMinRows ? kBandMinRows : rows > kBandMaxRows ? kBandMaxRows : rows;
    s->bandRows = int32_t(rows);
    s->band = static_cast<uint8_t*>(checkedCalloc(uint64_t(rows) * uint64_t(s->bytesPerLine)));
    if (!s->band) {
        delete s;
        return nullptr;
    }
    try {
        s->thread = std::thread(readRows, s);
    } catch (const std::system_error&) {
        std::free(s->band);
        delete s;
        return nullptr;
    }
    libraryTrace("rows of %s read again as the save takes them, %d at a time", path, s->bandRows);
    return s;
}

ImageResult loadRowStreamFill(uint8_t* rows, int32_t index, int32_t count, void* stream) {
    LoadRowStream* s = static_cast<LoadRowStream*>(stream);
    if (!s || !rows || index < 0 || count < 1 || index + int64_t(count) > s->height) return kImageBadParameter;
    for (int32_t k = 0; k < count; ++k, rows += s->bytesPerLine) {
        const int32_t row = index + k;
        if (!s->wholeRead && row < s->taken) {
            const ImageResult r = readWhole(s);
            if (r != kImageOk) return r;
        }
        if (s->wholeRead) {
            std::memcpy(rows, bitmapRow(&s->whole, row), size_t(s->bytesPerLine));
            continue;
        }
        std::unique_lock<std::mutex> lock(s->mutex);
        // Rows passed over are taken too, so the load goes on.
        while (s->taken < row) {
            if (!waitForRow(s, lock, s->taken)) return failureOf(s);
            takeUpTo(s, s->taken);
        }
        if (!waitForRow(s, lock, row) || s->otherPicture) return failureOf(s);
        std::memcpy(rows, s->band + int64_t(row % s->bandRows) * s->bytesPerLine, size_t(s->bytesPerLine));
        takeUpTo(s, row);
        // The last row waits for the read's end: a read that fails after its
        // rows (a file cut or damaged meanwhile) fails the save.
        if (row == s->height - 1) {
            waitForRow(s, lock, s->height);
            if (s->result != kImageOk) return failureOf(s);
        }
    }
    return kImageOk;
}

void loadRowStreamClose(LoadRowStream* s) {
    if (!s) return;
    stopReading(s);
    std::free(s->band);
    std::free(s->whole.pixels);
    delete s;
}

ImageResult loadRowsInto(const char* path, const LoadParams* params, BitmapRecord* expected) {
    if (!path || !params || !expected || expected->pixels) return kImageBadParameter;
    libraryTrace("%s read whole again for its save", path);
    LoadParams p = *params;
    p.rowSink = nullptr;
    BitmapRecord whole{};
    ImageInfoRecord info;
    ImageResult r = imageLoad(path, &whole, &p, &info);
    infoFree(&info);
    if (r == kImageOk && (!whole.pixels || !samePicture(whole, *expected))) r = kImageReadError;
    if (r == kImageOk) {
        expected->pixels = whole.pixels;
        whole.pixels = nullptr;
    }
    bitmapFree(&whole);
    return r;
}
