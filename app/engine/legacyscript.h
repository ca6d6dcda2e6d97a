#pragma once
// The plain-text scripts that came before the XML form: one image command a
// line, read against a fixed command table into records (legacyconvert.h
// turns them into today's actions).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct ImageCommandEntry {
    const char* keyword;     // null: group separator, never matches
    const char* subKeyword;  // null: none
    int32_t kind;            // how the arguments are read
};
constexpr int kImageCommandCount = 84;
extern const ImageCommandEntry imageCommandTable[kImageCommandCount];

struct LegacyRgb {
    int32_t r = 0, g = 0, b = 0, a = 0;
};

struct LegacyCommand {
    int32_t row = 0;
    int32_t number1 = 0, number2 = 0, number3 = 0, number4 = 0;
    double real1 = 0, real2 = 0, real3 = 0;
    int32_t width = 0, height = 0;
    int16_t sizeMode = 0;  // 0 plain, 1 percent, 2 relative
    int16_t ratio = 0, resample = 0, orientation = 0, position = 0;
    LegacyRgb color;
    int16_t tolerance = 0;
    double angle = 0;
    int16_t smooth = 0;
    LegacyRgb rotateColor;
    QByteArray text, fontName;  // at most 511 and 63 bytes
    uint32_t textColor = 0, backColor = 0;  // red in the lowest byte
    int32_t fontSize = 0, italic = 0, bold = 0, transparent = 0, marginX = 0, marginY = 0;
    QByteArray watermarkFile;  // at most 255 bytes
    int32_t opacity = 0, noAlpha = 0, deltaX = 0, deltaY = 0;
    LegacyRgb source, destination;
    QByteArray inputProfile, outputProfile;  // at most 255 bytes each
    int32_t ignoreEmbedded = 0, intent = 0, blackPoint = 0;
};

// A cursor over a script's bytes.
struct LegacyScriptStream {
    QByteArray data;
    int pos = 0;
};

// Reads one token of at most n-1 bytes into *token; 1 while more can follow,
// 0 at the end of the data or when the token filled the buffer.
int legacyScriptReadToken(LegacyScriptStream& stream, QByteArray* token, int n);

// False when the file cannot be opened (no records then). *passedOver,
// when given, receives each word that is no command with its line
// ("\"rezise\" on line 3"), the first of each line: the words after it on
// that line are its arguments, tried as commands in turn.
bool parseLegacyScript(const QString& path, std::vector<LegacyCommand>* records, QStringList* passedOver = nullptr);
// Parses bytes already in memory.
void parseLegacyScriptData(const QByteArray& data, std::vector<LegacyCommand>* records,
                           QStringList* passedOver = nullptr);
void freeLegacyScript(std::vector<LegacyCommand>* records);
