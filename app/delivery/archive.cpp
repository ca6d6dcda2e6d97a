/*
 * Joins three layers that turn added members into a zip at a path. Callbacks let minizip read and
 * write a QIODevice; ArchiveImpl and ZipImpl hold the mode, the taken names and the open zip
 * handle; Archive owns the temporary file and decides what ends up at the target. Archive::addFile
 * opens on first use, ArchiveImpl::addFile runs beginMember, writeMember and endMember, and
 * close() has minizip write its directory before the rename. A failed write sets broken, which
 * stays set and keeps the target untouched. Implementations are found by number in a registry
 * filled during static initialisation.
 */
#include "app/delivery/archive.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/core/settings/appsettings.h"

namespace {

// The name argument is ignored, since the device comes in as the opaque value. The returned
// pointer is the stream that minizip hands to the other callbacks.
voidpf ZCALLBACK deviceOpen(voidpf opaque, const void*, int mode) {
    auto* device = static_cast<QIODevice*>(opaque);
    QIODevice::OpenMode qtMode = QIODevice::NotOpen;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) qtMode = QIODevice::ReadOnly;
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        qtMode = QIODevice::ReadWrite;
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        qtMode = QIODevice::ReadWrite | QIODevice::Truncate;
    if (qtMode == QIODevice::NotOpen) return nullptr;
    // A device that is already open keeps its own mode, so Truncate has no effect on it. That is
    // the case for Archive's temporary file, and why ZipImpl::changeMode empties the file itself.
    if (!device->isOpen() && !device->open(qtMode)) return nullptr;
    return device;
}

uLong ZCALLBACK deviceRead(voidpf, voidpf stream, void* buf, uLong size) {
    const qint64 n = static_cast<QIODevice*>(stream)->read(static_cast<char*>(buf), qint64(size));
    // minizip expects an unsigned count, so an error of -1 becomes 0 bytes instead of a huge
    // number.
    return n < 0 ? 0 : uLong(n);
}

// The system's reason of the last short write on this thread: a write cut
// short part-way (a full disk) leaves the device without an error of its own.
thread_local int t_shortWriteErrno = 0;

uLong ZCALLBACK deviceWrite(voidpf, voidpf stream, const void* buf, uLong size) {
    // Cleared first, so that a value left by some earlier call is not recorded as the reason of
    // this write.
    errno = 0;
    const qint64 n = static_cast<QIODevice*>(stream)->write(static_cast<const char*>(buf), qint64(size));
    if (n < qint64(size) && errno != 0) t_shortWriteErrno = errno;
    // A count below size is how minizip learns of the failure; it then reports an error from its
    // own call.
    return n < 0 ? 0 : uLong(n);
}

ZPOS64_T ZCALLBACK deviceTell(voidpf, voidpf stream) { return ZPOS64_T(static_cast<QIODevice*>(stream)->pos()); }

long ZCALLBACK deviceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* device = static_cast<QIODevice*>(stream);
    qint64 target;
    switch (origin) {
    // The offset arrives unsigned. The cast gives a backward step its sign again: 2^64 - 4 becomes
    // -4. From the end, offset 0 on a device of 100 bytes gives position 100.
    case ZLIB_FILEFUNC_SEEK_SET: target = qint64(offset); break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = device->pos() + qint64(offset); break;
    case ZLIB_FILEFUNC_SEEK_END: target = device->size() + qint64(offset); break;
    default: return -1;
    }
    return device->seek(target) ? 0 : -1;
}

// The device belongs to the archive, which closes it itself.
int ZCALLBACK deviceClose(voidpf, voidpf) { return 0; }
// Failures reach minizip through short counts and the result of deviceSeek instead.
int ZCALLBACK deviceError(voidpf, voidpf) { return 0; }

// Must stay above g_zipRegistered: objects in one source file are initialised in order, and the
// registry stores this one's address.
const zandry::ZipArchiveCreator g_zipCreator;
// Initialising this constant is what performs the registration, before any archive is asked for
// type 1 in main. The const_cast only fits the registry's pointer type; create() and type() are
// const.
const bool g_zipRegistered =
    zandry::registerArchiveCreator(1, const_cast<zandry::ZipArchiveCreator*>(&g_zipCreator));

}  // namespace

void fillQIODeviceZipFuncs(zlib_filefunc64_def_s* funcs, QIODevice* device) {
    funcs->zopen64_file = deviceOpen;
    funcs->zread_file = deviceRead;
    funcs->zwrite_file = deviceWrite;
    funcs->ztell64_file = deviceTell;
    funcs->zseek64_file = deviceSeek;
    funcs->zclose_file = deviceClose;
    funcs->zerror_file = deviceError;
    funcs->opaque = device;
}

void* zipOpenOnDevice(QIODevice* device, int append) {
    zlib_filefunc64_def funcs;
    fillQIODeviceZipFuncs(&funcs, device);
    // The path is null because deviceOpen does not look at it. The table may live on the stack,
    // since minizip copies it while opening.
    return zipOpen2_64(nullptr, append, nullptr, &funcs);
}

void* unzOpenOnDevice(QIODevice* device) {
    zlib_filefunc64_def funcs;
    fillQIODeviceZipFuncs(&funcs, device);
    return unzOpen2_64(nullptr, &funcs);
}

namespace zandry {

const char* ArchiveImpl::modeLabel(int m) {
    switch (m) {
    case CLOSED: return "CLOSED";
    case CREATE: return "CREATE";
    case ADD: return "ADD";
    case REMOVE: return "REMOVE";
    case DECOMPRESS: return "DECOMPRESSS";
    default: return "UNKNOWN";
    }
}

// One buffer serves each member in turn. A source of 25000 bytes goes through it as 10240, 10240
// and 4520.
ArchiveImpl::ArchiveImpl() : copyBuffer(10240, '\0') {}
ArchiveImpl::~ArchiveImpl() = default;

bool ArchiveImpl::setIODevice(QIODevice* dev) {
    if (opened) {
        debugPrintf("setIODevice: close archive first before setting IO device!\n");
        return false;
    }
    device = dev;
    return true;
}

bool ArchiveImpl::open() {
    if (opened) return true;
    if (!device) {
        debugPrintf("open: need to assign archive io device name before opening!\n");
        return false;
    }
    opened = true;
    return true;
}

bool ArchiveImpl::close() {
    // Closing again repeats the first answer, because broken is never reset.
    if (!opened) return !broken;
    opened = false;
    if (mode != CLOSED) {
        debugPrintf("Change mode to %s,\n", modeLabel(CLOSED));
        // For a zip this step writes the central directory, without which the members cannot be
        // found. A failure here therefore spoils the archive as much as a failed member does.
        if (changeMode(CLOSED)) mode = CLOSED;
        else
            broken = true;
    }
    return !broken;
}

bool ArchiveImpl::setMode(Mode m) {
    if (m == mode) return true;
    debugPrintf("Change mode to %s,\n", modeLabel(m));
    // The mode is stored only after the change worked, so after a failure the next addFile tries
    // the change again.
    if (!changeMode(m)) return false;
    mode = m;
    return true;
}

bool ArchiveImpl::changeMode(Mode) { return true; }
bool ArchiveImpl::containsFile(const QString&) const { return false; }

// Runs the steps common to all formats and leaves the format to beginMember, writeMember and
// endMember. Refusals before modified is set let Archive::close drop the temporary file if nothing
// else was added.
bool ArchiveImpl::addFile(const QString& name, QIODevice* source, const QDateTime& date) {
    if (broken) return false;
    if (!archiveMemberNameSafe(name)) {
        debugPrintf("Unsafe member name refused: %s\n", qUtf8Printable(name));
        return false;
    }
    if (mode != ADD && !setMode(ADD)) {
        debugPrintf("Couldn't change mode for addFile\n");
        return false;
    }
    // Has to come after setMode: for a zip, the change to ADD is what loads the names already in
    // the archive.
    if (containsFile(name)) {
        debugPrintf("File already exists in the archive!\n");
        return false;
    }
    // A source the caller opened is read from its current position and left open; one opened here
    // is closed here.
    const bool sourceWasOpen = source->isOpen();
    if (!sourceWasOpen && !source->open(QIODevice::ReadOnly)) {
        debugPrintf("addFile: failed to open file!\n");
        return false;
    }
    modified = true;
    // Sizes past 4 GiB, or unknown in advance, need the member's zip64 record.
    const bool large = source->isSequential() || source->size() >= qint64(0xffffffffLL);
    if (!beginMember(name, date.isValid() ? date : QDateTime::currentDateTime(), large)) {
        debugPrintf("addFile: failed open device\n");
        if (!sourceWasOpen) source->close();
        return false;
    }
    bool ok = true;
    for (;;) {
        const qint64 n = source->read(copyBuffer.data(), copyBuffer.size());
        if (n <= 0) {
            if (n < 0) ok = false;
            break;
        }
        if (!writeMember(copyBuffer.constData(), n)) {
            debugPrintf("addFile: failed writing to archive.\n");
            ok = false;
            break;
        }
    }
    if (!sourceWasOpen) source->close();
    // Called even after a failed read or write, so that the member begun in minizip is ended.
    if (!endMember()) ok = false;
    // A member cut short leaves an archive that would hide the loss.
    if (!ok) broken = true;
    return ok;
}

ZipImpl::ZipImpl() = default;
// A handle is left here only if changeMode(CLOSED) did not run after the last opening. zipClose
// still writes to the device, which must then exist; Archive closes the implementation before it
// gives up the file.
ZipImpl::~ZipImpl() {
    if (zip) zipClose(zip, nullptr);
}

// Ends the current handle first, then opens a new one for ADD or CREATE. The handle stays open
// from member to member, as addFile asks for ADD only when the mode differs.
bool ZipImpl::changeMode(Mode m) {
    if (zip) {
        const int closed = zipClose(zip, nullptr);
        zip = nullptr;
        if (closed != ZIP_OK) {
            debugPrintf("Couldn't close zip archive\n");
            return false;
        }
    }
    if (m == CLOSED) return true;
    if (m != ADD && m != CREATE) return false;
    // Read once only; from then on beginMember keeps the set up to date.
    if (!namesRead) {
        // An archive already on the device: its names count as taken.
        namesRead = true;
        if (device->size() > 0) {
            device->seek(0);
            if (unzFile unz = unzOpenOnDevice(device)) {
                // A zip name is at most 65535 bytes: the whole name fits, and
                // minizip ends it with a zero only when it does.
                QByteArray buffer(0x10000, '\0');
                for (int r = unzGoToFirstFile(unz); r == UNZ_OK; r = unzGoToNextFile(unz)) {
                    unz_file_info64 info;
                    if (unzGetCurrentFileInfo64(unz, &info, buffer.data(), uLong(buffer.size()), nullptr, 0, nullptr,
                                                0) != UNZ_OK)
                        continue;
                    const int length = int(std::min<ZPOS64_T>(info.size_filename, ZPOS64_T(buffer.size())));
                    // Flag bit 0x800 marks a UTF-8 name. Other names are taken byte by byte as
                    // Latin-1, which cannot fail, and serve here only for comparison.
                    names.insert((info.flag & 0x800) ? QString::fromUtf8(buffer.constData(), length)
                                                     : QString::fromLatin1(buffer.constData(), length));
                }
                // Ends the reader before the writer opens on the same device; deviceClose leaves
                // the device itself open.
                unzClose(unz);
            }
        }
    }
    // Appending makes minizip load the old central directory and put new members where it stood,
    // to be written anew by zipClose. Until then the file is no complete archive, which is why
    // Archive works on a copy. An empty device skips this and is created below.
    zip = device->size() > 0 ? zipOpenOnDevice(device, APPEND_STATUS_ADDINZIP) : nullptr;
    if (!zip) {
        // Bytes that are no zip archive are replaced, not kept in front.
        if (auto* file = qobject_cast<QFileDevice*>(device)) file->resize(0);
        device->seek(0);
        names.clear();
        zip = zipOpenOnDevice(device, APPEND_STATUS_CREATE);
    }
    if (!zip) {
        debugPrintf("open: failed to open archive's QIODevice* for add/create\n");
        return false;
    }
    return true;
}

bool ZipImpl::containsFile(const QString& name) const {
    debugPrintf("containsFile: %s\n", qUtf8Printable(name));
    if (name.isEmpty()) {
        debugPrintf("containsFile: fileName is empty!\n");
        return false;
    }
    return names.contains(name);
}

// Starts a compressed member and takes its name. The caller must already have checked the name and
// looked for a duplicate.
bool ZipImpl::beginMember(const QString& name, const QDateTime& date, bool large) {
    if (!zip) {
        debugPrintf("ZipDevice::open: open archive for Add or Create first!\n");
        return false;
    }
    zip_fileinfo info = {};
    const QDate day = date.date();
    const QTime time = date.time();
    info.tmz_date.tm_sec = uInt(time.second());
    info.tmz_date.tm_min = uInt(time.minute());
    info.tmz_date.tm_hour = uInt(time.hour());
    info.tmz_date.tm_mday = uInt(day.day());
    // minizip counts months from 0 while QDate counts from 1, so March is passed as 2. The year
    // goes in whole, such as 2024.
    info.tmz_date.tm_mon = uInt(day.month() - 1);
    info.tmz_date.tm_year = uInt(day.year());
    // Made on Unix, as a plain file readable by all: unpackers then take the
    // name as it stands instead of converting it from a DOS code page.
    info.external_fa = uLong(0100644) << 16;
    const QByteArray utf8 = name.toUtf8();
    // General purpose flag 0x800: the name is UTF-8.
    const int r = zipOpenNewFileInZip4_64(zip, utf8.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, (3 << 8) | 20, 0x800, large ? 1 : 0);
    if (r != ZIP_OK) {
        debugPrintf("ZipDevice::open: failed open new file in archive %d\n", r);
        return false;
    }
    // Taken as soon as the member has begun, so a second member of the same name is refused by
    // containsFile.
    names.insert(name);
    return true;
}

bool ZipImpl::writeMember(const char* data, qint64 length) {
    // The narrowing to unsigned holds because addFile passes at most one copyBuffer, 10240 bytes.
    if (zipWriteInFileInZip(zip, data, unsigned(length)) != ZIP_OK) {
        debugPrintf("writeBlock: failed!\n");
        return false;
    }
    return true;
}

bool ZipImpl::endMember() { return zipCloseFileInZip(zip) == ZIP_OK; }

ArchiveCreatorInterface::~ArchiveCreatorInterface() = default;

// The map is a local static, so it is built on first use and is ready when registrations run
// during static initialisation, whatever the order of the source files.
std::map<int, ArchiveCreatorInterface*>& archiveCreatorRegistry() {
    static std::map<int, ArchiveCreatorInterface*> registry;
    return registry;
}

bool registerArchiveCreator(int type, ArchiveCreatorInterface* creator) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // emplace does not overwrite, so false means the number was already taken.
    return archiveCreatorRegistry().emplace(type, creator).second;
}

bool archiveMemberNameSafe(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    // Refuses a drive prefix such as "C:x", and with it any other name whose second character is a
    // colon.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    // An empty part arises from "a//b" and from a trailing slash as in "a/", so folder entries are
    // refused too.
    for (const QString& part : name.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

// State of one archive. impl is set once by setType, file is held from a successful open() until
// close() or abandon(), and closed is final: there is no reopening.
struct Archive::Private {
    std::unique_ptr<ArchiveImpl> impl;
    QString fileName;
    std::unique_ptr<QTemporaryFile> file;  // in the target's folder until complete
    int type = 0;
    bool append = true;
    bool closed = false;
    bool exists = false;  // the answer of close()
    QString error;

    // The text stays until another failure replaces it; a later success does not clear it.
    bool fail(const QString& why) {
        error = why;
        return false;
    }
    // The device's own reason for a write that failed, else `fallback`.
    QString writeError(const QString& fallback) const {
        // The device's own error comes first, then the recorded errno. With a full disk the latter
        // can give "the archive could not be completed: No space left on device".
        if (file && file->error() != QFileDevice::NoError) return file->errorString();
        if (t_shortWriteErrno != 0)
            return fallback + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(t_shortWriteErrno));
        return fallback;
    }
};

Archive::Archive(const QString& fileName, int type, QObject* parent) : Archive(fileName, type, Append, parent) {}

Archive::Archive(const QString& fileName, int type, OpenMode mode, QObject* parent)
    : QObject(parent), d(new Private) {
    d->fileName = fileName;
    d->append = mode == Append;
    setType(type);
}

// Destroying an archive completes it and replaces the target. To drop the added members, abandon()
// must be called first.
Archive::~Archive() { close(); }

bool Archive::setType(int type) {
    if (d->impl) {
        debugPrintf("Cannot change Archive type\n");
        return false;
    }
    const auto& registry = archiveCreatorRegistry();
    const auto it = registry.find(type);
    if (it == registry.end()) {
        debugPrintf("Archive Type not supported: %i\n", type);
        return d->fail(QStringLiteral("archive type %1 is not supported").arg(type));
    }
    d->type = type;
    d->impl.reset(it->second->create());
    return true;
}

bool Archive::open() {
    if (d->impl && d->impl->isOpen()) return true;
    if (d->closed) return d->fail(QStringLiteral("the archive was closed"));
    // The text set by the failed setType is left in place, as it holds the real reason.
    if (!d->impl) return false;
    if (d->fileName.isEmpty()) return d->fail(QStringLiteral("no archive path was given"));
    const QFileInfo target(d->fileName);
    // Placed in the target's own folder because rename() cannot move a file across file systems.
    // For "out.zip" the name is "out.zip." plus six generated characters.
    std::unique_ptr<QTemporaryFile> file(new QTemporaryFile(target.absolutePath() + QLatin1Char('/') +
                                                            target.fileName() + QStringLiteral(".XXXXXX")));
    if (!file->open()) {
        const QString why =
            QStringLiteral("cannot create a file in %1: %2").arg(target.absolutePath(), file->errorString());
        debugPrintf("Archive: %s\n", qUtf8Printable(why));
        return d->fail(why);
    }
    // An existing archive is appended to: its bytes come first.
    QFile existing(d->fileName);
    if (d->append && existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return d->fail(QStringLiteral("cannot read %1: %2").arg(d->fileName, existing.errorString()));
        QByteArray chunk;
        // An empty chunk means either the end or a read error, so the error is checked after the
        // loop. Returning early destroys the temporary file with its owner.
        while (!(chunk = existing.read(1 << 20)).isEmpty())
            if (file->write(chunk) != chunk.size())
                return d->fail(QStringLiteral("cannot write the archive: %1").arg(file->errorString()));
        if (existing.error() != QFileDevice::NoError)
            return d->fail(QStringLiteral("cannot read %1: %2").arg(d->fileName, existing.errorString()));
    }
    // Handed over only once the copy is whole, since close() takes a set file as a sign that
    // opening succeeded.
    d->file = std::move(file);
    t_shortWriteErrno = 0;  // an earlier archive's reason is not this one's
    d->impl->setIODevice(d->file.get());
    return d->impl->open();
}

bool Archive::addFile(const QString& name, const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    // The buffer is still closed, so the implementation opens and closes it. The invalid date
    // stands for the current time.
    return addFile(name, &buffer, QDateTime());
}

bool Archive::addFile(const QString& name, QIODevice* source, const QDateTime& date) {
    if (!open()) return false;
    if (d->impl->addFile(name, source, date)) return true;
    // Only a failed write spoils the whole archive; after a plain refusal more members can be
    // added.
    if (d->impl->failed())
        d->error = d->writeError(QStringLiteral("the member %1 could not be written whole").arg(name));
    else
        d->error = QStringLiteral("the member %1 was refused (a name taken or unsafe, or a source not readable)")
                       .arg(name);
    return false;
}

bool Archive::close() {
    if (d->closed) return d->exists;
    // Set before the work, so that a second call, including the one from the destructor, returns
    // the stored answer.
    d->closed = true;
    if (!d->file) {
        // Nothing was added: whatever is at the path stays as it was.
        d->exists = QFileInfo(d->fileName).isFile();
        if (!d->exists && d->error.isEmpty()) d->error = QStringLiteral("no member was added, so nothing was written");
        return d->exists;
    }
    bool ok = d->impl->close();
    const bool modified = d->impl->isModified();
    // The implementation must let go of the device before the file is destroyed on return.
    d->impl->setIODevice(nullptr);
    // Owned locally from here: each return below deletes the temporary file unless auto-remove has
    // been turned off.
    std::unique_ptr<QTemporaryFile> file = std::move(d->file);
    if (!modified) {
        d->exists = QFileInfo(d->fileName).isFile();
        if (!d->exists && d->error.isEmpty()) d->error = QStringLiteral("no member was added, so nothing was written");
        return d->exists;
    }
    if (!ok) d->error = d->writeError(QStringLiteral("the archive could not be completed"));
    // Bytes may still wait in Qt's buffer, so a full disk can show only now. Checked before the
    // rename, while the old target is still in place.
    if (ok && (!file->flush() || file->error() != QFileDevice::NoError)) {
        ok = false;
        d->error = file->errorString();
    }
    qint64 size = -1;
    if (ok) {
        // QTemporaryFile creates its file for the owner alone; the finished archive gets mode
        // 0644.
        file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther);
        size = file->size();
        const QByteArray from = QFile::encodeName(file->fileName());
        const QByteArray to = QFile::encodeName(d->fileName);
        file->close();
        // rename() replaces the target in one step.
        ok = std::rename(from.constData(), to.constData()) == 0;
        // The file now lives under the target's name, so there is nothing left to remove. After a
        // failed rename auto-remove stays on and the old target remains.
        if (ok) file->setAutoRemove(false);
        else
            d->error = QStringLiteral("cannot put the archive at %1: %2")
                           .arg(d->fileName, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (ok) {
        // Said to exist only when the file at the path is the one written.
        const QFileInfo written(d->fileName);
        ok = written.isFile() && written.size() == size;
        if (!ok) d->error = QStringLiteral("the archive is not at %1 after writing it").arg(d->fileName);
    }
    debugPrintf("Size of data: %lld\n", static_cast<long long>(size));
    d->exists = ok;
    return ok;
}

void Archive::abandon() {
    if (d->closed) return;
    d->closed = true;
    if (d->impl) {
        // Releases the zip handle while its device still exists. The directory this writes goes
        // into the temporary file, which is deleted below.
        d->impl->close();
        d->impl->setIODevice(nullptr);
    }
    d->file.reset();  // the temporary file goes with it
    d->exists = QFileInfo(d->fileName).isFile();
}

QString Archive::errorString() const { return d->error; }

}  // namespace zandry
