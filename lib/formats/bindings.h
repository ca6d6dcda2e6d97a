#pragma once
// The format modules' tables that the library's top level registers.
#include <cstddef>

struct FormatCodecBinding;
struct MultiPageWriter;
struct WrittenFilesNamer;

// Readers and writers joined with their table rows by short name.
const FormatCodecBinding* formatBuiltinCodecs(size_t* count);
// Multi-page writers, found by the short name of the save's format.
const MultiPageWriter* multiPageBuiltinWriters(size_t* count);
// Writers that make files beside their target, by the short name of the save's format.
const WrittenFilesNamer* writtenFilesBuiltinNamers(size_t* count);
