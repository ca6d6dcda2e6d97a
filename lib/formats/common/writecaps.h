#pragma once
// Write-capability lists shared by the rows of several formats.
#include "lib/core/format_table.h"

// Fills a capability list from parallel arrays of pixel types and extensions.
void writeCapsFill(WriteCapability* caps, const int16_t* types, const char* const* extensions, int count);

// Any four-channel, any three-channel, grey, palette, bilevel.
void standardWriteCaps(WriteCapability* caps);
// Any four-channel, any three-channel.
void bmp565WriteCaps(WriteCapability* caps);
// Any three-channel, palette, grey, bilevel.
void pcxWriteCaps(WriteCapability* caps);

// Capability lists that rows of several secondary formats share.
// Any four-channel, any three-channel.
void writeCapsTrueColour(WriteCapability* caps);
// Any three-channel, any four-channel.
void writeCapsThreeFourChannel(WriteCapability* caps);
// Palette of up to 256 colours, grey, bilevel.
void writeCapsPaletteGreyBilevel(WriteCapability* caps);
// Any three-channel, any four-channel, grey.
void writeCapsColourGrey(WriteCapability* caps);
// Bilevel only.
void writeCapsBilevel(WriteCapability* caps);
// Any three-channel, grey, bilevel.
void writeCapsThreeChannelGreyBilevel(WriteCapability* caps);
// Any four-channel, any three-channel, grey.
void writeCapsTrueColourGrey(WriteCapability* caps);
// Any three-channel, bilevel.
void pclWriteCaps(WriteCapability* caps);
// Grey only.
void writeCapsGrey(WriteCapability* caps);
