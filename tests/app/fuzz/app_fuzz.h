#pragma once
// What the application's fuzz targets share beside the library's fuzz
// helpers: the action catalogue, made once, and the XMP toolkit, started once.
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

class ProcessBase;

// Starts the library at small caps and the XMP toolkit; returns the catalogue.
const QList<ProcessBase*>& fuzzAppStart();
// The input as UTF-8 text (invalid sequences become replacement characters).
QString fuzzText(const uint8_t* data, size_t size);
