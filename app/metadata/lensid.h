#pragma once
// Lens names by maker and maker-note lens identifier, from the lens list built
// into the program. Loaded once; lookups only read.
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct LensRecord {
    QString id;
    QString maker;
    QString name;
    float number = 0.0f;
};

class LensIDProperties : public QObject {
public:
    // Reads the list unless it is loaded; a list that cannot be opened leaves
    // the database empty for good.
    void Initialize(const QString& listPath = QStringLiteral(":/tarvel/lensid.txt"));
    int recordCount() const { return m_count; }

protected:
    bool m_loaded = false;
    QMutex m_mutex;
    QHash<QString, QVector<LensRecord>> m_lenses;  // by lower-cased maker
    int m_count = 0;
};

class MyLensID : public LensIDProperties {
public:
    // The process-wide database, loaded before any caller can see it.
    static MyLensID& instance();

    // The maker's records whose identifier contains the given one, ignoring case.
    QVector<LensRecord> find(const QString& maker, const QString& lensId) const;
    QStringList names(const QString& maker, const QString& lensId) const;
};
