#pragma once
// Readers that let an outside tool or library turn the file into a PNG, PNM
// or JPEG and then read that with our own readers.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct FormatCheckContext;
#include <cstddef>

ImageResult jbig2Read(FileStream* stream, ReadContext* ctx);
ImageResult rsvgRead(FileStream* stream, ReadContext* ctx);
ImageResult bpgRead(FileStream* stream, ReadContext* ctx);
ImageResult leptonRead(FileStream* stream, ReadContext* ctx);
ImageResult packJpgToolRead(FileStream* stream, ReadContext* ctx);
ImageResult packJpgLibraryRead(FileStream* stream, ReadContext* ctx);
ImageResult clipRead(FileStream* stream, ReadContext* ctx);
ImageResult lipRead(FileStream* stream, ReadContext* ctx);
// Rawzor: restored by the library into a private file for the camera-raw reader.
ImageResult rawzorRead(FileStream* stream, ReadContext* ctx);

int jbig2IsAvailable(const FormatCheckContext*);
int rsvgIsAvailable(const FormatCheckContext*);
int bpgIsAvailable(const FormatCheckContext*);
int leptonIsAvailable(const FormatCheckContext*);
int packJpgToolIsAvailable(const FormatCheckContext*);
int packJpgLibraryIsAvailable(const FormatCheckContext*);
int clipIsAvailable(const FormatCheckContext*);
int rawzorIsAvailable(const FormatCheckContext*);

