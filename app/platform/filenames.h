#pragma once
// File names on Linux are bytes and need not be valid UTF-8. Qt turns names
// into text through the locale's codec, whose UTF-8 replaces such bytes, so a
// file named that way could be listed but never opened.

// Makes the locale's codec a UTF-8 that keeps each byte of an invalid sequence
// as the code unit U+DC00 + byte and writes it back unchanged, so that
// QFile::decodeName and QFile::encodeName (and the program's arguments) carry
// any name the system holds. Valid UTF-8 reads as before. Does nothing when
// the locale's codec is not UTF-8 (single-byte codecs keep every byte already).
// Called before the program's arguments are read, the first time before
// Qt's application object exists; a later call does nothing once installed.
void installByteKeepingFileNames();
