#pragma once
// What the input list, the batch and the placeholder engine ask about a
// file, and its one implementation over the file system.
#include <QDateTime>
#include <QFileInfo>
#include <QObject>
#include <QString>

class ItemInfo : public QObject {
    Q_OBJECT
public:
    ~ItemInfo() override;

    // A new object over the same file, owned by the caller, without parent.
    virtual ItemInfo* clone() const = 0;
    virtual QString filePath() const = 0;
    virtual QString fileName() const = 0;
    virtual QString path() const = 0;
    virtual QString suffix() const = 0;
    virtual QString completeSuffix() const = 0;
    virtual QString canonicalFilePath() const = 0;
    virtual QString baseName() const = 0;
    virtual QString completeBaseName() const = 0;
    virtual bool isDir() const = 0;
    virtual bool isFile() const = 0;
    virtual bool isHidden() const = 0;
    virtual bool isSymLink() const = 0;
    virtual qint64 size() const = 0;
    virtual QDateTime lastRead() const = 0;
    virtual QDateTime lastModified() const = 0;
    virtual QDateTime birthTime() const = 0;
    virtual void setFile(const QString& name) = 0;
};

class ItemFileInfo : public ItemInfo {
    Q_OBJECT
public:
    explicit ItemFileInfo(const QString& path);
    explicit ItemFileInfo(const QFileInfo& info);

    ItemInfo* clone() const override;
    QString filePath() const override { return info.filePath(); }
    QString fileName() const override { return info.fileName(); }
    QString path() const override { return info.path(); }
    QString suffix() const override { return info.suffix(); }
    QString completeSuffix() const override { return info.completeSuffix(); }
    QString canonicalFilePath() const override { return info.canonicalFilePath(); }
    QString baseName() const override { return info.baseName(); }
    QString completeBaseName() const override { return info.completeBaseName(); }
    bool isDir() const override { return info.isDir(); }
    bool isFile() const override { return info.isFile(); }
    bool isHidden() const override { return info.isHidden(); }
    bool isSymLink() const override { return info.isSymLink(); }
    qint64 size() const override { return info.size(); }
    QDateTime lastRead() const override { return info.lastRead(); }
    QDateTime lastModified() const override { return info.lastModified(); }
    QDateTime birthTime() const override { return info.birthTime(); }
    // A path with '/' points at that path; a bare name keeps the folder; an
    // empty name re-reads the current path so the facts are fresh.
    void setFile(const QString& name) override;

private:
    QFileInfo info;
};
