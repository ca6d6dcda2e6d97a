#pragma once
// The application's layer over the library's IPTC record: the code page of
// its texts, the editable value map, single datasets as text, and writing a
// record back as IPTC-IIM, XMP or both.
#include <QMap>
#include <QString>
#include <QVector>
#include <QVariant>

#include "lib/core/exif/iptc.h"

class QRegularExpression;
class QTextCodec;

// How a record is written back into a chain.
enum IptcWriteMode : int {
    IptcWriteIimOnly = 0,        // IPTC-IIM alone; XMP stays as it is
    IptcWriteIimAndXmp = 1,      // XMP (created when absent), then IPTC-IIM
    IptcWriteXmpOnly = 2,        // XMP only
    IptcWriteXmpUpdateIim = 3,   // XMP, then the mapped values into the IPTC-IIM block
};

// Editable IPTC values: a text per single dataset, a list per repeatable one.
struct IptcValueMap {
    int32_t utf8 = 0;
    QMap<int32_t, QVariant> values;

    void addListValues(int dataset, char* const* texts, int count, QTextCodec* codec, bool replaceLists);
    QString valueText(int dataset, const QString& separator) const;
};

// Null (UTF-8) when the flag is set, else the configured IPTC code page's codec.
QTextCodec* iptcCodec(int utf8);
// 1: code page to UTF-8; 0: UTF-8 to code page; anything else: nothing.
void iptcRecordConvertCodec(IptcRecord* record, int direction);
void iptcRecordLoad(const MetadataBlock* chain, IptcRecord* record, int direction);
void iptcRecordToValueMap(IptcValueMap& map, const IptcRecord* record, int utf8, bool replaceLists);
// One dataset of a UTF-8 record; repeatable ones joined with ";".
QString iptcRecordFieldText(const IptcRecord* record, int dataset);
// Repeatable datasets take ";"-separated parts (replacing the list unless
// keepExisting); an empty text keeps a list but clears a single dataset.
void iptcRecordSetFieldText(IptcRecord* record, int dataset, const QString& text, bool keepExisting);
// Copies one dataset (a date with its time, a repeatable one as its whole
// list) from `from` into record, an absent one clearing it there.
void iptcRecordTakeDataset(IptcRecord* record, const IptcRecord* from, int dataset);
bool iptcRecordIsEmpty(const IptcRecord* record);
bool iptcMatchesRegExp(const MetadataBlock* chain, const QRegularExpression& expression);
// One dataset of the chain's block; repeatable ones joined with ", ".
QString iptcChainFieldText(const MetadataBlock* chain, int dataset);
QString iptcDatasetLabel(int dataset);
// The datasets that have a label, in the order menus list them.
QVector<int> iptcLabelledDatasets();
// Writes by mode; keepUtf8 off writes the IPTC-IIM block in the configured
// code page. The caller's record is not changed.
void iptcRecordWriteToChain(MetadataBlock** head, const IptcRecord* record, int mode, bool keepUtf8);
