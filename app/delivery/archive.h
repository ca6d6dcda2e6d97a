#pragma once
// Zip archives for output delivery. A caller makes a zandry::Archive on a
// path with type 1 (zip), hands it members under relative names and closes
// or destroys it. The archive streams to a temporary file in the target's
// folder through minizip over a Qt I/O device, and replaces the target only
// when it is complete; an archive that never received a member writes
// nothing. Names are stored as UTF-8 with the language-encoding flag, and
// zip64 records are written where sizes or offsets pass 4 GiB.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>

class QIODevice;

namespace zandry {

class ArchiveImpl {
public:
    enum Mode { CLOSED = 0, CREATE = 1, ADD = 2, REMOVE = 3, DECOMPRESS = 4 };
    static const char* modeLabel(int mode);

    ArchiveImpl();
    virtual ~ArchiveImpl();

    // The read-write device the archive lives on; refused while open.
    bool setIODevice(QIODevice* device);
    virtual bool open();
    // Ends the work on the archive; false when its data is not complete.
    virtual bool close();
    bool setMode(Mode mode);
    virtual bool changeMode(Mode mode);
    virtual bool containsFile(const QString& name) const;
    // Adds the source's bytes under name, dated `date` (now when invalid).
    // False when the member was refused or could not be written whole.
    bool addFile(const QString& name, QIODevice* source, const QDateTime& date);
    bool isOpen() const { return opened; }
    bool isModified() const { return modified; }
    bool failed() const { return broken; }

protected:
    virtual bool beginMember(const QString& name, const QDateTime& date, bool large) = 0;
    virtual bool writeMember(const char* data, qint64 length) = 0;
    virtual bool endMember() = 0;

    QIODevice* device = nullptr;
    QByteArray copyBuffer;
    Mode mode = CLOSED;
    bool opened = false;
    bool modified = false;
    bool broken = false;  // a write failed: the archive is not kept
};

class ZipImpl : public ArchiveImpl {
public:
    ZipImpl();
    ~ZipImpl() override;
    bool changeMode(Mode mode) override;
    bool containsFile(const QString& name) const override;

protected:
    bool beginMember(const QString& name, const QDateTime& date, bool large) override;
    bool writeMember(const char* data, qint64 length) override;
    bool endMember() override;

private:
    void* zip = nullptr;
    QSet<QString> names;  // members written, and those of an archive appended to
    bool namesRead = false;
};

class ArchiveCreatorInterface {
public:
    virtual ~ArchiveCreatorInterface();
    virtual int type() const = 0;
    virtual ArchiveImpl* create() const = 0;
};

class ZipArchiveCreator : public ArchiveCreatorInterface {
public:
    int type() const override { return 1; }
    ArchiveImpl* create() const override { return new ZipImpl; }
};

std::map<int, ArchiveCreatorInterface*>& archiveCreatorRegistry();
// Keeps an existing entry of the same number.
bool registerArchiveCreator(int type, ArchiveCreatorInterface* creator);

// A member name that stays inside the folder it is unpacked into: relative,
// no "." or ".." component, no backslash or drive, no control character.
bool archiveMemberNameSafe(const QString& name);

class Archive : public QObject {
    Q_OBJECT
public:
    // Append adds to an archive already at the path; Replace starts empty and
    // replaces the file only once the new archive is complete.
    enum OpenMode { Append, Replace };
    Archive(const QString& fileName, int type, QObject* parent = nullptr);
    Archive(const QString& fileName, int type, OpenMode mode, QObject* parent = nullptr);
    ~Archive() override;

    bool setType(int type);
    // Readies the temporary file beside the target; false (with the
    // system's reason in errorString) when it cannot be made.
    bool open();
    bool addFile(const QString& name, const QByteArray& data);
    // Streams a device (a file, or any readable device) into the archive.
    bool addFile(const QString& name, QIODevice* source, const QDateTime& date = QDateTime());
    // Ends the archive. True exactly when an archive is at the path
    // afterwards: the one written now, complete, or, when no member was
    // added, the one that was there before (nothing is written then).
    // Closing again gives the same answer.
    bool close();
    // Drops what was added: nothing is written, and whatever is at the path
    // stays as it was (close() then says whether something is there).
    void abandon();
    // Why the last step failed, with the system's reason where there is one.
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace zandry

// minizip's 64-bit file functions over a Qt device (the opaque value).
struct zlib_filefunc64_def_s;
void fillQIODeviceZipFuncs(zlib_filefunc64_def_s* funcs, QIODevice* device);
void* zipOpenOnDevice(QIODevice* device, int append);
void* unzOpenOnDevice(QIODevice* device);
