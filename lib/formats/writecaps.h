#pragma once
// Write-capability lists shared by the rows of several formats.
#include "lib/core/format_table.h"

// Any four-channel, any three-channel, grey, palette, bilevel.
void standardWriteCaps(WriteCapability* caps);
// Any four-channel, any three-channel.
void bmp565WriteCaps(WriteCapability* caps);
// Any three-channel, palette, grey, bilevel.
void pcxWriteCaps(WriteCapability* caps);
