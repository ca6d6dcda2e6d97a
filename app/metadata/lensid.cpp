#include "app/metadata/lensid.h"

#include <QFile>
#include <QMutexLocker>
#include <QTextStream>

#include <cstdio>

#include "app/platform/debuglog.h"

static void initLensResource() { Q_INIT_RESOURCE(lensid); }

void LensIDProperties::Initialize(const QString& listPath) {
    QMutexLocker lock(&m_mutex);
    if (m_loaded) return;
    static const bool registered = (initLensResource(), true);
    Q_UNUSED(registered);
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (debugEnabled())
            std::printf("LensIDProperties::Initialize: %s\n",
                        QStringLiteral("Can't open %1").arg(listPath).toLocal8Bit().constData());
        m_loaded = true;
        return;
    }
    m_count = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        QString line = in.readLine();
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) line.truncate(hash);
        if (line.isEmpty()) continue;
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() != 3 && fields.size() != 4) continue;
        LensRecord r;
        r.id = fields[0];
        r.maker = fields[1];
        r.name = fields[2];
        if (fields.size() == 4) r.number = fields[3].toFloat();
        m_lenses[r.maker.toLower()].append(r);
        ++m_count;
    }
    m_loaded = true;
    if (debugEnabled()) std::printf("%d lenses in database\n", m_count);
}

MyLensID& MyLensID::instance() {
    // Loaded inside the static's initialiser: no thread sees a half-filled map.
    static MyLensID* database = [] {
        MyLensID* db = new MyLensID;
        db->Initialize();
        return db;
    }();
    return *database;
}

QVector<LensRecord> MyLensID::find(const QString& maker, const QString& lensId) const {
    const QString key = maker.split(QLatin1Char(' ')).first().toLower();
    QString id = lensId;
    if (id.endsWith(QLatin1Char(' '))) id.chop(1);
    QVector<LensRecord> out;
    if (m_lenses.isEmpty()) return out;
    const auto it = m_lenses.constFind(key);
    if (it == m_lenses.constEnd()) return out;
    for (const LensRecord& r : *it)
        if (r.id.contains(id, Qt::CaseInsensitive)) out.append(r);
    return out;
}

QStringList MyLensID::names(const QString& maker, const QString& lensId) const {
    QStringList out;
    for (const LensRecord& r : find(maker, lensId)) out << r.name;
    return out;
}
