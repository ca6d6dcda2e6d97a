#pragma once
// An image's main Exif facts gathered in one walk of a chain's Exif block, and
// the texts of single Exif values with the character set their tag implies.
#include <QDateTime>
#include <QString>

#include <cstdint>

#include "lib/core/exif/exif.h"

struct ExifSummary {
    enum Bits : uint32_t {
        HasMake = 0x1,
        HasModel = 0x2,
        HasDateTime = 0x4,
        HasDateTimeOriginal = 0x8,
        HasDateTimeDigitized = 0x10,
        HasDescription = 0x20,
        HasArtist = 0x40,
        HasUserComment = 0x80,
        HasXpKeywords = 0x100,
        HasOrientation = 0x200,
        HasIso = 0x400,
        HasColorSpace = 0x800,
        HasExposureProgram = 0x1000,
        HasAperture = 0x2000,
        HasFNumber = 0x4000,
        HasShutterSpeed = 0x8000,
        HasFocalLength = 0x10000,
        HasLatitude = 0x20000,
        HasLongitude = 0x40000,
        HasAltitude = 0x80000,
        HasExposureTime = 0x100000,
        HasLensModel = 0x200000,
        HasSoftware = 0x400000,
        HasRating = 0x800000,
        HasRatingPercent = 0x1000000,
        HasFlash = 0x2000000,
        HasMeteringMode = 0x4000000,
        HasExposureBias = 0x8000000,
    };

    explicit ExifSummary(const MetadataBlock* chain);
    ~ExifSummary();

    static void addTag(const ExifTagValue* value, void* summary);

    uint32_t presence = 0;
    QString make;
    QString model;
    QString xpKeywords;
    QString description;
    QString userComment;
    QString artist;
    QString software;
    QDateTime dateTime;
    QDateTime dateTimeOriginal;
    QDateTime dateTimeDigitized;
    int orientation = -1;
    double fNumber = 0.0;
    int iso = 0;
    int sensitivityType = -1;
    int recommendedExposureIndex = 0;
    int standardOutputSensitivity = 0;
    int isoSpeed = 0;
    int focalLength = 0;
    int shutterSpeedNumerator = 0, shutterSpeedDenominator = 0;
    double aperture = 0.0;
    int exposureProgram = -1;
    int exposureTimeNumerator = 0, exposureTimeDenominator = 0;
    int colorSpace = -1;
    int flash = 0;
    int meteringMode = 0;
    // Kept apart from the flash value, which it would otherwise overwrite.
    double exposureBias = 0.0;
    QString lensModel;
    int rating = -1;
    int ratingPercent = -1;
    int altitudeReference = 0;
    int latitudeReference = 0;
    int longitudeReference = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    QString latitudeText;
    QString longitudeText;
    QString interopIndex;

private:
    void finish();
};

// Every decoder stops at the value's length, whatever the bytes hold.
QString exifValueText(int tag, const char* bytes, int length);
// As exifValueText, but a user comment's UTF-16 byte order is guessed.
QString exifValueTextSized(int tag, const char* bytes, int length);
QString decodeUserComment(const char* bytes, int length);
float exifValueAsFloat(const ExifTagValue* value);
// A shutter-style fraction: 10/1250 -> 1/125, 4/10 -> 4/10, 2/9 -> 1/5.
void exposureFraction(int numerator, int denominator, int* outNumerator, int* outDenominator);
