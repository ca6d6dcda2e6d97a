/*
 * Answers questions about a media file through the MediaInfo library, which is loaded on first
 * need and shared by its users. One Loader keeps the module, its entry points and a count of
 * holders under a mutex; an instance that gets the library adds one holder, and the last release
 * unloads it. A query runs on the handle its instance opened, so an instance without a handle
 * answers with empty text. audioDurationMs wraps these steps for a single value.
 */
#include "app/core/io/mediainfo.h"

#include "lib/core/libutil.h"
#include "lib/platform/dynlib.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <cstddef>
#include <string>

namespace {

// The library's published C interface, wide-character form.
using MiNew = void* (*)();
using MiDelete = void (*)(void*);
using MiOpen = size_t (*)(void*, const wchar_t*);
using MiGet = const wchar_t* (*)(void*, int streamKind, size_t streamNumber, const wchar_t* parameter,
                                 int infoKind, int searchKind);
using MiOption = const wchar_t* (*)(void*, const wchar_t* option, const wchar_t* value);

// Everything an instance or a list needs; a library missing any of them is
// an incomplete install and is not used.
const char* const kEntryPoints[] = {
    "MediaInfo_New", "MediaInfo_Delete", "MediaInfo_Open", "MediaInfo_Open_Buffer_Init",
    "MediaInfo_Open_Buffer_Continue", "MediaInfo_Open_Buffer_Continue_GoTo_Get", "MediaInfo_Open_Buffer_Finalize",
    "MediaInfo_Close", "MediaInfo_Inform", "MediaInfo_Get", "MediaInfo_GetI", "MediaInfo_Output_Buffer_Get",
    "MediaInfo_Option", "MediaInfo_State_Get", "MediaInfo_Count_Get",
    "MediaInfoList_New", "MediaInfoList_Delete", "MediaInfoList_Open", "MediaInfoList_Close",
    "MediaInfoList_Inform", "MediaInfoList_Get", "MediaInfoList_GetI", "MediaInfoList_Option",
    "MediaInfoList_State_Get", "MediaInfoList_Count_Get",
};

constexpr int kInfoText = 1;
constexpr int kSearchByName = 0;

// The module and the five function pointers are set together and cleared together, and holders is
// above 0 exactly while module is set.
struct Loader {
    QMutex mutex;  // the file list may run one loader thread per model
    void* module = nullptr;
    int holders = 0;
    bool failed = false;
    QString name = QStringLiteral("MediaInfo.dll");
    MiNew newInstance = nullptr;
    MiDelete deleteInstance = nullptr;
    MiOpen open = nullptr;
    MiGet get = nullptr;
    MiOption option = nullptr;

    void forget() {
        module = nullptr;
        newInstance = nullptr;
        deleteInstance = nullptr;
        open = nullptr;
        get = nullptr;
        option = nullptr;
    }
};

Loader& loader() {
    static Loader instance;
    return instance;
}

// The caller must hold the mutex. The module is unloaded before forget clears the pointer that the
// unloading needs.
void releaseHolder(Loader& l) {
    if (l.holders > 0 && --l.holders == 0) {
        libraryFreeDll(l.module);
        l.forget();
    }
}

std::wstring wide(const QString& text) { return text.toStdWString(); }

}  // namespace

int loadMediaInfoLibrary() {
    Loader& l = loader();
    QMutexLocker lock(&l.mutex);
    if (l.module) {
        ++l.holders;
        return 1;
    }
    if (l.failed) return -1;
    void* module = libraryLoadDll(l.name.toLocal8Bit().constData(), 0);
    if (!module) {
        l.failed = true;
        return -1;
    }
    // The names are checked before anything is stored, so a library that fails leaves the Loader
    // without a module.
    for (const char* name : kEntryPoints) {
        if (!dynlibSymbol(module, name)) {
            libraryFreeDll(module);
            l.failed = true;
            return -1;
        }
    }
    l.module = module;
    l.newInstance = reinterpret_cast<MiNew>(dynlibSymbol(module, "MediaInfo_New"));
    l.deleteInstance = reinterpret_cast<MiDelete>(dynlibSymbol(module, "MediaInfo_Delete"));
    l.open = reinterpret_cast<MiOpen>(dynlibSymbol(module, "MediaInfo_Open"));
    l.get = reinterpret_cast<MiGet>(dynlibSymbol(module, "MediaInfo_Get"));
    l.option = reinterpret_cast<MiOption>(dynlibSymbol(module, "MediaInfo_Option"));
    l.holders = 1;
    return 1;
}

bool mediaInfoLibraryLoaded() {
    Loader& l = loader();
    QMutexLocker lock(&l.mutex);
    return l.module != nullptr;
}

// A module already loaded stays in use; the new name counts from the next load after the last
// holder has gone.
void setMediaInfoLibraryName(const QString& name) {
    Loader& l = loader();
    QMutexLocker lock(&l.mutex);
    l.name = name;
    l.failed = false;
}

MediaInfo::MediaInfo(const QString& path, QObject* parent) : QObject(parent) {
    if (loadMediaInfoLibrary() != 1) return;
    m_holdsLibrary = true;
    Loader& l = loader();
    // Locked only now because loadMediaInfoLibrary locks the same non-recursive mutex itself. The
    // library cannot be unloaded in between, since this instance is already counted as a holder.
    QMutexLocker lock(&l.mutex);
    m_handle = l.newInstance();
    if (!m_handle) return;
    l.option(m_handle, L"Internet", L"No");
    const std::wstring file = wide(QDir::toNativeSeparators(path));
    if (l.open(m_handle, file.c_str()) == 0) {
        // The handle goes, but the hold on the library stays until the destructor.
        l.deleteInstance(m_handle);
        m_handle = nullptr;
    }
}

MediaInfo::~MediaInfo() {
    if (!m_holdsLibrary) return;
    Loader& l = loader();
    QMutexLocker lock(&l.mutex);
    // The instance goes before the hold, because releaseHolder may unload the code deleteInstance
    // points to.
    if (m_handle) l.deleteInstance(m_handle);
    releaseHolder(l);
}

QString MediaInfo::get(int streamKind, const QString& parameter) const {
    if (!m_handle) return QString();
    const int kind = streamKind == Video || streamKind == Audio ? streamKind : General;
    Loader& l = loader();
    QMutexLocker lock(&l.mutex);
    const std::wstring name = wide(parameter);
    // Stream 0 is the first of its kind. The answer is copied into a QString before the lock is
    // released.
    const wchar_t* answer = l.get(m_handle, kind, 0, name.c_str(), kInfoText, kSearchByName);
    return answer ? QString::fromWCharArray(answer) : QString();
}

qint64 audioDurationMs(const QString& path) {
    const MediaInfo info(path);
    const QString text = info.get(MediaInfo::Audio, QStringLiteral("Duration"));
    // Newer library versions give fractional milliseconds ("1000.000").
    const QString whole = text.section(QLatin1Char('.'), 0, 0);
    // "1000.000" has been cut to "1000" and gives 1000; an empty answer fails the conversion and
    // gives 0.
    bool ok = false;
    const qint64 ms = whole.toLongLong(&ok, 10);
    return ok ? ms : 0;
}
