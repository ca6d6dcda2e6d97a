#pragma once
// The byte limits of the IPTC-IIM datasets, checked before edited values go
// into a record: an over-long value is refused with a message naming the
// field, never cut (a cut could split a multi-byte character).
#include <QString>

#include "app/metadata/iptcvalues.h"

// The largest number of bytes a dataset may hold; 0 when it has no fixed limit.
int iptcDatasetMaxLength(int dataset);
// The message for the first value that does not fit when encoded as UTF-8
// (utf8 set) or in the configured code page; empty when all fit.
QString iptcValueMapLengthProblem(const IptcValueMap& map, bool utf8);
// Fills a zeroed record with the map's values as UTF-8 texts. False, with
// the message, when a value is too long; the record then stays untouched.
bool iptcValueMapToRecord(const IptcValueMap& map, IptcRecord* record, bool utf8, QString* error);
