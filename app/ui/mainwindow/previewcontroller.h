#pragma once
// The Actions tab's preview: the source image, its position in the input
// list, the action chain applied on the preview worker, and the two views
// that show them.
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include "app/actions/bitmap.h"
#include "app/core/io/imageinfo.h"

class ConvertWindow;
class DlgConvertThread;
class QProgressBar;
class Ui_DlgConvertClass;

class PreviewController : public QObject {
    Q_OBJECT
public:
    // The views and navigation buttons of ui are this preview's; window gives
    // the input list and parents the menus and dialogs.
    PreviewController(ConvertWindow* window, Ui_DlgConvertClass* ui);
    // Ends the preview worker.
    ~PreviewController() override;

    // Links the preview's buttons, views and colour once the window's
    // settings are restored (restoring them must not start a pass).
    void connectControls();

    // Loads the preview's source image: the chosen picture or the list entry
    // at the preview position.
    void loadPreview();
    // The source image and the latest result of the action chain.
    const Bitmap& source() const { return previewBitmap; }
    const Bitmap& result() const { return previewResult; }
    // A picture chosen outside the input list, empty when the list's entry is previewed.
    QString picture() const { return previewPicture; }
    void setPicture(const QString& path);

    // A new pass soon, when the preview is on.
    void scheduleUpdate();
    // The input list changed: the first files of an empty list are previewed at once.
    void listChanged(int count);
    // The preview's position follows its file through sorts and filters; a
    // file that left the list gives way to the entry now at its position.
    void followItem();
    // Entries were removed from the list; clearViews empties both views too.
    void forgetFile(bool clearViews);
    void updateNavigation();

public slots:
    void onTimer();
    void onFollowTimer();
    // A listed file changed on disk: shown, it is read again.
    void onListedFileChanged(const QString& path);
    void onUpdate();
    void onUsePreview(bool on);
    void onTabViewChanged(int index);
    void onSwitchTab();
    void onPreviewCurrentChanged(int index);
    void onDstZoom(int zoom);
    void onSrcZoom(int zoom);
    void onPreviewColorChanged(QColor color);
    void onContextMenuRequested(QPoint pos);
    void onRemoveFile();
    void onDoubleClicked(QString path);
    void onFirst();
    void onPrevious();
    void onNext();
    void onLast();
    void onLoad();
    void onResetPreview();
    void onPreviewFinished(Bitmap bitmap, QString failure);
    void updateInfo();

private:
    // Shows the picture at this position of the list, or the chosen picture.
    void showEntry(int index);

    ConvertWindow* window;
    Ui_DlgConvertClass* ui;
    int previewIndex = 0;
    QTimer previewTimer;
    QTimer followTimer;
    QProgressBar* previewBusyBar = nullptr;
    DlgConvertThread* previewThread = nullptr;
    Bitmap previewBitmap;
    ImageInfo previewInfo;
    Bitmap previewResult;
    QString previewFile;
    bool previewReloadPending = false;
    QString previewPicture;
};

// Alt + wheel on the result view steps through the input list instead of zooming.
class PreviewEventFilter : public QObject {
    Q_OBJECT
public:
    explicit PreviewEventFilter(PreviewController* preview);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PreviewController* preview;
};
