#pragma once
// The panels that show their choices as pictures: Retro and Fantasy, whose
// looks are rendered from one sample picture on a worker thread, and Film
// simulation, which lists the colour look-up tables of the add-on folder.
#include <QAbstractListModel>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QThread>
#include <QVector>

#include "app/ui/panels/dlgconvertpanel.h"
#include "lib/core/bitmap.h"
#include "ui_dlgconvertfantasy.h"
#include "ui_dlgconvertretro.h"
#include "ui_dlgfilm.h"

// Renders every look of an effect from the sample picture "THUMB:org.png",
// in look order, publishing each as soon as it is done. Asking the thread to
// stop (QThread::requestInterruption) ends it after the look in hand.
class ConvertActionThread : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
    // The number of looks.
    virtual int effectCount() const = 0;
    // Renders look index of source into result (an empty record); true on
    // success. Called on the worker thread.
    virtual bool processEffect(BitmapRecord* source, BitmapRecord* result, int index) = 0;
    // Asks the thread to stop and waits for it. A subclass calls this in its
    // destructor, before its own part is gone.
    void stopAndWait();

signals:
    // One rendered look; emitted on the worker thread.
    void processed(int idx, QImage image);

protected:
    void run() override;
};

class RetroThread : public ConvertActionThread {
    Q_OBJECT
public:
    using ConvertActionThread::ConvertActionThread;
    ~RetroThread() override;
    int effectCount() const override { return 12; }
    bool processEffect(BitmapRecord* source, BitmapRecord* result, int index) override;
};

class FantasyThread : public ConvertActionThread {
    Q_OBJECT
public:
    using ConvertActionThread::ConvertActionThread;
    ~FantasyThread() override;
    int effectCount() const override { return 13; }
    bool processEffect(BitmapRecord* source, BitmapRecord* result, int index) override;
};

// One row per look. The model owns its thread, starts it at once and stops
// and joins it when it goes, so no result outlives the panel.
class ConvertActionModel : public QAbstractListModel {
    Q_OBJECT
public:
    ConvertActionModel(ConvertActionThread* thread, QObject* parent);
    ~ConvertActionModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display "Item %1"; decoration the rendered look, or the sample picture
    // while the look is not ready.
    QVariant data(const QModelIndex& index, int role) const override;
    // True once the row's look has arrived.
    bool isRendered(int row) const;

public slots:
    void onProcessed(int idx, QImage image);

private:
    QVector<QIcon> icons;  // null until the look arrives
    QIcon sampleIcon;
    ConvertActionThread* thread;
};

class RetroModel : public ConvertActionModel {
    Q_OBJECT
public:
    using ConvertActionModel::ConvertActionModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

class FantasyModel : public ConvertActionModel {
    Q_OBJECT
public:
    using ConvertActionModel::ConvertActionModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

// "effect" (the look, 0..11), "power" (the vignette, 0 when off).
class DlgConvertRetro : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertRetro(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertRetro ui;
};

// "effect" (the look, 0..12).
class DlgConvertFantasy : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertFantasy(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertFantasy ui;
};

// "intensity" (percent), "clut" (the look-up image's path, empty when none
// is chosen). A new panel starts on the first film; a preset's table from any
// other folder is listed too, so it is kept.
class DlgConvertFilm : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertFilm(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;
    // Lists the *.png look-up images of folder (the add-on "clut" folder when
    // empty), each with its *.thumb.jpg beside it as icon. With none the
    // list and the intensity are disabled.
    void loadFilmList(const QString& folder);

    Ui_DlgFilm ui;

private:
    // Adds the item of the look-up image file: its name without "lookup_"
    // and ".png", its thumbnail as icon.
    QListWidgetItem* addFilm(const QFileInfo& file);
    // The list and the intensity, which mean nothing without a table.
    void setFilmsEnabled(bool on);
};
