#pragma once
// Placeholder texts computed from several metadata values: the open location
// code of the GPS position, the lens name, and the generation parameters and
// prompt that image generators store as name/value text pairs.
#include <QJsonValue>
#include <QString>

struct MetadataBlock;

// The code of a position as Latin-1 text in buffer (terminated); the code's
// length, or 0 for an invalid length or a buffer too small for the code.
int openLocationCode(double latitude, double longitude, int length, char* buffer, int bufferSize);

// {EXIF:Location Code}: a 10-digit code of the chain's GPS position.
void locationCodeText(QString* out, const MetadataBlock* chain);
// {META:LensID}: the Exif lens model after the maker, or the lens list's name
// of the maker-note lens id (Canon, Nikon and Sony "LensID" entries, Pentax's
// lens type).
void lensIdText(QString* out, const MetadataBlock* chain);
// {Extra:parameters} (parameters true) and {Extra:prompt}.
void extraMetadataText(QString* out, const MetadataBlock* chain, const QString& option, bool parameters);
// The texts under a member name anywhere in a JSON value, joined with ";".
QString jsonFindKey(const QJsonValue& value, const QString& key);
