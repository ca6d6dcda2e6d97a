#include "app/metadata/iptclimits.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextCodec>

int iptcDatasetMaxLength(int dataset) {
    switch (dataset) {
        case 5: case 7: case 25: case 27: case 101: return 64;
        case 15: case 26: case 100: return 3;
        case 20: case 22: case 65: case 80: case 85: case 90: case 92: case 95: case 103: case 110: case 115:
        case 122: return 32;
        case 70: return 10;
        case 40: case 105: return 256;
        case 116: case 118: return 128;
        case 120: return 2000;
        default: return 0;
    }
}

namespace {

int encodedLength(const QString& text, QTextCodec* codec) {
    return codec ? codec->fromUnicode(text).size() : text.toUtf8().size();
}

}  // namespace

QString iptcValueMapLengthProblem(const IptcValueMap& map, bool utf8) {
    QTextCodec* codec = utf8 ? nullptr : iptcCodec(0);
    for (auto it = map.values.constBegin(); it != map.values.constEnd(); ++it) {
        const int limit = iptcDatasetMaxLength(it.key());
        if (limit == 0) continue;
        const QStringList texts =
            it->type() == QVariant::StringList ? it->toStringList() : QStringList{it->toString()};
        for (const QString& text : texts) {
            const int length = encodedLength(text, codec);
            if (length > limit)
                return QCoreApplication::translate("IptcLimits", "%1 is %2 bytes long; IPTC allows at most %3.")
                    .arg(iptcDatasetLabel(it.key()))
                    .arg(length)
                    .arg(limit);
        }
    }
    return QString();
}

bool iptcValueMapToRecord(const IptcValueMap& map, IptcRecord* record, bool utf8, QString* error) {
    const QString problem = iptcValueMapLengthProblem(map, utf8);
    if (!problem.isEmpty()) {
        if (error) *error = problem;
        return false;
    }
    for (auto it = map.values.constBegin(); it != map.values.constEnd(); ++it) {
        const QString text = it->type() == QVariant::StringList ? it->toStringList().join(QLatin1Char(';'))
                                                                : it->toString();
        iptcRecordSetFieldText(record, it.key(), text, false);
    }
    record->utf8 = 1;
    return true;
}
