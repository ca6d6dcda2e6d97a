#pragma once
// Text codecs chosen by the code-page numbers stored in settings and the
// aspect-ratio text of the placeholder engine.
#include <QString>
#include <QStringList>

class QTextCodec;

// 0 and below: the local 8-bit code page (Windows-1252); 1..16 ISO 8859-n;
// 17..25 Windows-1250..1258; 26 and above 27 UTF-8; 27 Apple Roman.
// Null when Qt has no codec of that name.
QTextCodec* codecForCodePage(int number);
// Decodes with the code page's codec; UTF-8 when Qt lacks it.
QString decodeCodePageText(const char* text, int number);

// "16:9" when the reduced terms are small, else the long side over the short
// one with two decimals; empty for 0 x 0, which has no ratio.
QString aspectRatioText(int width, int height);
