#pragma once
// Audio and video facts of one file through the MediaInfo library, loaded at
// run time. Without the library every answer is an empty text.
#include <QObject>
#include <QString>

class MediaInfo : public QObject {
public:
    enum StreamKind { General = 0, Video = 1, Audio = 2 };

    MediaInfo(const QString& path, QObject* parent = nullptr);
    ~MediaInfo() override;

    // The library's text for a parameter of the first stream of a kind (1
    // video, 2 audio, anything else general); empty without the library or
    // when the file could not be opened.
    QString get(int streamKind, const QString& parameter) const;

private:
    void* m_handle = nullptr;
    bool m_holdsLibrary = false;
};

// 1 when the library is held (one more holder), -1 when it cannot be loaded.
// A failed load is not tried again during the run.
int loadMediaInfoLibrary();
// True while some instance holds the library.
bool mediaInfoLibraryLoaded();
// The library name to load ("MediaInfo.dll", mapped to the Debian library).
// Setting another name forgets an earlier failure; tests use it to run
// without the library.
void setMediaInfoLibraryName(const QString& name);

// Duration of an audio file in milliseconds as the file list records it;
// 0 without the library or for a file that is not audio.
qint64 audioDurationMs(const QString& path);
