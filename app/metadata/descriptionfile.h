#pragma once
// Per-file comments of a folder's "descript.ion" file, read only. One folder's
// table stays loaded until another folder is asked for.
#include <QHash>
#include <QString>

class DescriptIonFile {
public:
    explicit DescriptIonFile(const QString& folder = QString());
    ~DescriptIonFile();
    DescriptIonFile(const DescriptIonFile&) = delete;
    DescriptIonFile& operator=(const DescriptIonFile&) = delete;

    // Loads the folder's file; false when the folder is empty, already loaded,
    // or holds no readable file (the table is then empty).
    bool setFolder(const QString& folder);
    // The comment of a path; a bare name is looked up in the loaded folder.
    QString comment(const QString& filePath);
    void setFile(const QString& filePath);
    QString currentComment();

    const QString& folder() const { return m_folder; }

private:
    struct Entry {
        QString name;
        QString comment;
    };
    // Splits at the last '/', loading the folder part; returns the name part.
    QString loadFolderOf(const QString& filePath);
    void parse(const QString& text);

    QString m_folder;
    QString m_currentFile;
    QHash<QString, Entry> m_comments;
};
