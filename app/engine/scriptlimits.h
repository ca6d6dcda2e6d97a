#pragma once
// How large a script may be. Scripts are small; larger or deeper documents
// are refused whole, so a hostile preset cannot exhaust memory or the stack.
#include <QtGlobal>

constexpr qint64 kMaxScriptBytes = 16 * 1024 * 1024;
constexpr int kMaxScriptDepth = 64;
