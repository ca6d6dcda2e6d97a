/*
 * Shows effect choices as pictures and turns the picked row into action parameters. For the two
 * rendered effects a worker thread converts one sample picture, computes look after look and emits
 * each image with its index; the model stores it as an icon on its own thread and tells the view.
 * Until then, or when a look fails, the row shows the plain sample. The panel owns the model and
 * the model owns the thread, so deleting the panel ends the rendering. The film panel needs no
 * thread: it lists image files and keeps the path in the list item.
 */
#include "app/ui/panels/effectthumbs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include "app/actions/effectactions.h"
#include "app/actions/effectkeys.h"
#include "app/actions/filmsim.h"
#include "app/actions/filmsimkeys.h"
#include "app/actions/sharedkeys.h"
#include "app/drawing/qimageconvert.h"
#include "lib/core/resize.h"
#include "lib/ops/looks.h"

namespace {
const QString& samplePicture() {
    static const QString path = QStringLiteral("THUMB:org.png");
    return path;
}
}  // namespace

// ---- Rendering ----

void ConvertActionThread::stopAndWait() {
    // run() checks the request between looks, so the wait can last as long as one look takes. The
    // model calls this before deleting the thread, whose destructor then calls it again; the
    // second call finds nothing left to stop.
    requestInterruption();
    wait();
}

void ConvertActionThread::run() {
    BitmapRecord source{};
    {
        // QImage, unlike QPixmap, may be used off the GUI thread. Without a readable sample the
        // run ends here and no look is published.
        const QImage sample(samplePicture());
        if (sample.isNull()) return;
        // A picture of a layout the conversion does not take (16 bits per
        // channel, say) goes through 8-bit RGB first.
        if (!bitmapFromQImage(sample, &source)) {
            bitmapFree(&source);
            source = BitmapRecord{};
            const QImage::Format eightBit = sample.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
            if (!bitmapFromQImage(sample.convertToFormat(eightBit), &source)) {
                bitmapFree(&source);
                return;
            }
        }
    }
    // The count is asked again each round; a stop request ends the run
    // between two looks.
    for (int i = 0; i < effectCount() && !isInterruptionRequested(); ++i) {
        // A fresh record per look, freed below even when the look failed. A failed look emits
        // nothing, and the others keep their own index.
        BitmapRecord result{};
        if (processEffect(&source, &result, i)) {
            const QImage image = bitmapToQImage(&result, QRect(), false);
            if (!image.isNull()) emit processed(i, image);
        }
        bitmapFree(&result);
    }
    bitmapFree(&source);
}

// The join has to happen here: run() calls the virtual processEffect(), and once this destructor
// is done the object is no longer a RetroThread, so a run still going would reach the pure virtual
// function of the base.
RetroThread::~RetroThread() { stopAndWait(); }

// effectRetro() works in place, so it is given result and not source, which the next look starts
// from again.
bool RetroThread::processEffect(BitmapRecord* source, BitmapRecord* result, int index) {
    if (bitmapCrop(source, result, nullptr) != kImageOk) return false;
    return effectRetro(result, index) == kImageOk;
}

FantasyThread::~FantasyThread() { stopAndWait(); }

bool FantasyThread::processEffect(BitmapRecord* source, BitmapRecord* result, int index) {
    return applyFantasyEffect(source, result, index);
}

// ---- Models ----

ConvertActionModel::ConvertActionModel(ConvertActionThread* t, QObject* parent)
    : QAbstractListModel(parent), thread(t) {
    const QPixmap sample(samplePicture());
    if (!sample.isNull()) sampleIcon = QIcon(sample);
    // The thread emits from its own thread: the results arrive queued, on
    // this model's thread.
    connect(thread, &ConvertActionThread::processed, this, &ConvertActionModel::onProcessed);
    icons.resize(thread->effectCount());
    // Started last: the connection and the icon slots must exist before the first look can arrive.
    thread->start(QThread::InheritPriority);
}

ConvertActionModel::~ConvertActionModel() {
    // Joined here, so that nothing is rendered for a panel that is gone;
    // results already queued go with this object.
    thread->stopAndWait();
    delete thread;
}

int ConvertActionModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : icons.size(); }

QVariant ConvertActionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= icons.size()) return QVariant();
    if (role == Qt::DisplayRole) return tr("Item %1").arg(index.row());
    if (role == Qt::DecorationRole) return icons[index.row()].isNull() ? sampleIcon : icons[index.row()];
    return QVariant();
}

bool ConvertActionModel::isRendered(int row) const { return row >= 0 && row < icons.size() && !icons[row].isNull(); }

// Arrives through the event loop on the model's thread, where making a QPixmap is allowed. The
// empty role list tells views that any role of the row may have changed.
void ConvertActionModel::onProcessed(int idx, QImage image) {
    if (idx < 0 || idx >= icons.size()) return;
    icons[idx] = QIcon(QPixmap::fromImage(image));
    const QModelIndex changed = index(idx);
    emit dataChanged(changed, changed, {});
}

QVariant RetroModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && role == Qt::DisplayRole) return tr("Retro %1").arg(index.row());
    return ConvertActionModel::data(index, role);
}

QVariant FantasyModel::data(const QModelIndex& index, int role) const {
    // Thirteen names in look order, one for each index FantasyThread renders; looks 1 and 2 share
    // the name Pop. A row past the table would fall back to the base class's "Item" text.
    static const char* const kNames[] = {"PhotoBar", "Pop",     "Pop",    "Hope",   "Stamp",
                                         "Charcoal", "Thermal 1", "Thermal 2", "Tritone", "Silver",
                                         "XRay",     "Mars",    "Night vision"};
    if (index.isValid() && role == Qt::DisplayRole && index.row() < int(std::size(kNames)))
        return QString::fromLatin1(kNames[index.row()]);
    return ConvertActionModel::data(index, role);
}

// ---- Panels ----

namespace {
// The view's own selection model reports a new current look as an edit.
void watchCurrentLook(DlgConvertPanel* panel, QAbstractItemView* view) {
    // setModel() gives the view a new selection model, so this must be called after it.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, panel,
                     &DlgConvertPanel::settingsChanged);
}

// Without a current row the first look is reported. A preset with look 50 therefore selects
// nothing, and the next getParams() writes 0.
int currentLook(const QAbstractItemView* view) {
    const QModelIndex current = view->currentIndex();
    return current.isValid() ? current.row() : 0;
}

// A row outside the model leaves no current look.
void setCurrentLook(QAbstractItemView* view, const ActionParams& params) {
    view->setCurrentIndex(view->model()->index(paramInt(params, kLookEffectKey), 0));
}
}  // namespace

DlgConvertRetro::DlgConvertRetro(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.lvThumb->setModel(new RetroModel(new RetroThread, this));
    // One row of looks: its few pixels of height do not need a scroll bar.
    ui.lvThumb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    watchCurrentLook(this, ui.lvThumb);
    forwardToSettingsChanged(this, ui.sbPower);
    forwardToSettingsChanged(this, ui.gbVignette);
}

ActionParams DlgConvertRetro::getParams() {
    ActionParams params;
    params.valueRef(kRetroEffect) = currentLook(ui.lvThumb);
    params.valueRef(kRetroPower) = ui.gbVignette->isChecked() ? ui.sbPower->value() : 0.0;
    return params;
}

void DlgConvertRetro::setParams(const ActionParams& params) {
    setCurrentLook(ui.lvThumb, params);
    const double power = paramDouble(params, kRetroPower);
    // Powers up to 0.01 count as off. A stored 0 unticks the group and puts 1.0 in the box, so
    // ticking it later starts from 1.0; a stored 0.5 ticks the group and shows 0.5.
    const bool vignette = power > 0.01;
    ui.gbVignette->setChecked(vignette);
    ui.sbPower->setValue(vignette ? power : 1.0);
}

DlgConvertFantasy::DlgConvertFantasy(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.lvThumb->setModel(new FantasyModel(new FantasyThread, this));
    watchCurrentLook(this, ui.lvThumb);
}

ActionParams DlgConvertFantasy::getParams() {
    ActionParams params;
    params.valueRef(kFantasyEffect) = currentLook(ui.lvThumb);
    return params;
}

void DlgConvertFantasy::setParams(const ActionParams& params) { setCurrentLook(ui.lvThumb, params); }

DlgConvertFilm::DlgConvertFilm(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connect(ui.lvThumb, &QListWidget::currentRowChanged, this, &DlgConvertPanel::settingsChanged);
    coupleIntPair(ui.hsIntensity, ui.sbIntensity);
    // The tables always come from the add-on folder.
    ui.pbFolder->hide();
    // The slider is the half of the pair that is read, restored and reported; the spin box follows
    // it.
    forwardToSettingsChanged(this, ui.hsIntensity);
    loadFilmList(QString());
}

QListWidgetItem* DlgConvertFilm::addFilm(const QFileInfo& file) {
    const QString png = QStringLiteral(".png");
    QString display = file.fileName();
    // "lookup_sepia.png" is listed as "sepia" and looks for "lookup_sepia.thumb.jpg" beside it. A
    // name without ".png" is not altered by the replacement below, so such a file, if it exists,
    // serves as its own icon.
    display.remove(QStringLiteral("lookup_")).remove(png);
    const QString thumb = file.dir().filePath(file.fileName().replace(png, QStringLiteral(".thumb.jpg")));
    auto* item = new QListWidgetItem(QFile::exists(thumb) ? QIcon(thumb) : QIcon(), display, ui.lvThumb);
    // The path identifies the film: getParams() writes it and setParams() compares it.
    item->setData(Qt::UserRole, file.filePath());
    return item;
}

void DlgConvertFilm::loadFilmList(const QString& folder) {
    ui.lvThumb->clear();
    for (const QFileInfo& file : filmTables(folder)) addFilm(file);
    // Without a table there is nothing to choose or weigh.
    const bool any = ui.lvThumb->count() > 0;
    setFilmsEnabled(any);
    // A panel without a film would write a preset that fails every file.
    if (any) ui.lvThumb->setCurrentRow(0);
}

ActionParams DlgConvertFilm::getParams() {
    ActionParams params;
    params.valueRef(kFilmSimulationIntensity) = ui.hsIntensity->value();
    const QListWidgetItem* current = ui.lvThumb->currentItem();
    params.valueRef(kFilmSimulationClut) = current ? current->data(Qt::UserRole).toString() : QString();
    return params;
}

void DlgConvertFilm::setParams(const ActionParams& params) {
    ui.hsIntensity->setValue(paramInt(params, kFilmSimulationIntensity));
    const QString clut = params.value(kFilmSimulationClut).toString();
    if (clut.isEmpty()) {
        // Row -1 clears the selection the constructor made, so a preset without a table still
        // reads back as an empty path.
        ui.lvThumb->setCurrentRow(-1);
        return;
    }
    for (int i = 0; i < ui.lvThumb->count(); ++i) {
        // Compared as plain text: the same file under a differently spelled path gets an item of
        // its own.
        if (ui.lvThumb->item(i)->data(Qt::UserRole).toString() != clut) continue;
        ui.lvThumb->setCurrentRow(i);
        return;
    }
    // A table from elsewhere stays the preset's choice.
    ui.lvThumb->setCurrentItem(addFilm(QFileInfo(clut)));
    // Needed when the add-on folder held no table, since loadFilmList() then disabled the list.
    setFilmsEnabled(true);
}

void DlgConvertFilm::setFilmsEnabled(bool on) {
    enableAll({ui.lvThumb, ui.label, ui.hsIntensity, ui.sbIntensity}, on);
}

void DlgConvertFilm::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsIntensity, ui.sbIntensity, rules, kFilmSimulationIntensity);
}
