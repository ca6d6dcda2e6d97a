/*
 * Edits two tone mappings, levels and curves, and turns them into action parameters and back. The
 * levels side keeps four records but shows one at a time: the boxes are a window onto
 * records[current], so they are stored before the channel changes or the parameters are read, and
 * loaded afterwards. The curves side keeps no points of its own; the editor widget holds them and
 * the channel buttons choose what it shows. Numbers travel as comma lists, printed and parsed
 * without regard to the locale, so a decimal comma cannot split a value.
 */
#include "app/ui/panels/tonepanels.h"

#include "app/actions/processbase.h"
#include "app/actions/tonekeys.h"
#include "app/ui/panels/curvesview.h"
#include "app/ui/panels/levelslider.h"
#include "app/ui/window/histogram.h"

namespace {
// A comma list with its empty parts dropped; an absent key prints the
// parameter error line and gives none.
QStringList commaParts(const ActionParams& params, const char* key) {
    // The panels write a comma after the last number too, so a plain split would end in an empty
    // part.
    return params.value(key).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QColor modeColour(int mode) {
    switch (mode) {
    case 3: return QColor(255, 0, 0);
    case 4: return QColor(0, 255, 0);
    case 5: return QColor(0, 0, 255);
    default: return QColor(255, 255, 255);
    }
}

// Modes 3, 4 and 5 edit the red, green and blue records 1, 2 and 3, so mode 4 gives 2; any other
// mode edits the master record 0.
int modeRecord(int mode) { return mode >= 3 && mode <= 5 ? mode - 2 : 0; }
}  // namespace

DlgConvertLevels::DlgConvertLevels(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.wHistogram->movable = false;
    connect(ui.wHistogram, &MyHistogram::styleChanged, ui.cbType, &QComboBox::setCurrentIndex);
    // The same values as a default Record, so the boxes and records[0] agree before the first
    // store.
    ui.sbLow->setValue(0);
    ui.sbHigh->setValue(255);
    ui.sbGamma->setValue(1.0);
    ui.sbLowOut->setValue(0);
    ui.sbHighOut->setValue(255);

    // Slider and boxes drive each other. The echo dies out because a spin box emits valueChanged
    // only when its value really changes.
    connect(ui.wSlider, &LevelSlider::lowLevelChanged, ui.sbLow, &QSpinBox::setValue);
    connect(ui.wSlider, &LevelSlider::highLevelChanged, ui.sbHigh, &QSpinBox::setValue);
    connect(ui.wSlider, &LevelSlider::gammaChanged, ui.sbGamma, &QDoubleSpinBox::setValue);
    connect(ui.sbLow, QOverload<int>::of(&QSpinBox::valueChanged), ui.wSlider, &LevelSlider::setLowLevel);
    connect(ui.sbHigh, QOverload<int>::of(&QSpinBox::valueChanged), ui.wSlider, &LevelSlider::setHighLevel);
    connect(ui.sbGamma, QOverload<double>::of(&QDoubleSpinBox::valueChanged), ui.wSlider, &LevelSlider::setGamma);
    connect(ui.cbType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DlgConvertLevels::onTypeChanged);

    ui.wOutSlider->showGamma = false;
    ui.wOutSlider->update();
    connect(ui.wOutSlider, &LevelSlider::lowLevelChanged, ui.sbLowOut, &QSpinBox::setValue);
    connect(ui.wOutSlider, &LevelSlider::highLevelChanged, ui.sbHighOut, &QSpinBox::setValue);
    connect(ui.sbLowOut, QOverload<int>::of(&QSpinBox::valueChanged), ui.wOutSlider, &LevelSlider::setLowLevel);
    connect(ui.sbHighOut, QOverload<int>::of(&QSpinBox::valueChanged), ui.wOutSlider, &LevelSlider::setHighLevel);

    ui.wHistogram->setMargins(0, 4);
    ui.wHistogram->setStyle(0);
    ui.wHistogram->setBackgroundColor(Qt::white);
    ui.wHistogram->hide();

    for (QSpinBox* s : {ui.sbLow, ui.sbHigh, ui.sbLowOut, ui.sbHighOut}) forwardToSettingsChanged(this, s);
    forwardToSettingsChanged(this, ui.sbGamma);
    forwardToSettingsChanged(this, ui.cbType);
}

void DlgConvertLevels::storeCurrent() {
    Record& r = records[current];
    r.inLow = ui.sbLow->value();
    r.inHigh = ui.sbHigh->value();
    r.outLow = ui.sbLowOut->value();
    r.outHigh = ui.sbHighOut->value();
    r.gamma = ui.sbGamma->value();
}

void DlgConvertLevels::loadCurrent() {
    const Record& r = records[current];
    ui.sbLow->setValue(r.inLow);
    ui.sbHigh->setValue(r.inHigh);
    ui.sbGamma->setValue(r.gamma);
    ui.sbLowOut->setValue(r.outLow);
    ui.sbHighOut->setValue(r.outHigh);
}

void DlgConvertLevels::showMode(int mode) {
    ui.wHistogram->setStyle(mode);
    // Kept within the four records because onTypeChanged stores through current right after this
    // call.
    if (current < 0 || current > 3) current = 0;
    for (LevelSlider* s : {ui.wSlider, ui.wOutSlider}) {
        s->color = modeColour(mode);
        s->update();
    }
}

void DlgConvertLevels::onTypeChanged(int mode) {
    showMode(mode);
    // The boxes still hold the old channel here, so they go into its record before current moves.
    // Going from mode 0 to 4 saves records[0], sets current to 2 and shows the green record.
    storeCurrent();
    current = modeRecord(mode);
    loadCurrent();
}

ActionParams DlgConvertLevels::getParams() {
    // Edits made since the last channel change exist only in the boxes; without this the shown
    // record would go out stale.
    storeCurrent();
    auto list = [this](auto field) {
        QString text;
        for (const Record& r : records) text += QString::number(r.*field) + QLatin1Char(',');
        return text;
    };
    QString gammas;
    for (const Record& r : records) gammas += QString::number(r.gamma, 'g', 6) + QLatin1Char(',');
    ActionParams params;
    params.valueRef(kLevelsInLow) = list(&Record::inLow);
    params.valueRef(kLevelsInHigh) = list(&Record::inHigh);
    params.valueRef(kLevelsOutLow) = list(&Record::outLow);
    params.valueRef(kLevelsOutHigh) = list(&Record::outHigh);
    params.valueRef(kLevelsGamma) = gammas;
    params.valueRef(kLevelsMode) = ui.cbType->currentIndex();
    return params;
}

void DlgConvertLevels::setParams(const ActionParams& params) {
    // Defaults first, because a short list fills just the records it reaches: "10,20" under the
    // low input sets master to 10 and red to 20, while green and blue stay 0. A part that is no
    // number reads as 0.
    for (Record& r : records) r = Record();
    const struct {
        const char* key;
        int Record::*field;
    } lists[] = {{kLevelsInLow, &Record::inLow},
                 {kLevelsInHigh, &Record::inHigh},
                 {kLevelsOutLow, &Record::outLow},
                 {kLevelsOutHigh, &Record::outHigh}};
    for (const auto& l : lists) {
        const QStringList parts = commaParts(params, l.key);
        for (int i = 0; i < 4 && i < parts.size(); ++i) records[i].*l.field = parts[i].toInt();
    }
    const QStringList gammas = commaParts(params, kLevelsGamma);
    for (int i = 0; i < 4 && i < gammas.size(); ++i) records[i].gamma = gammas[i].toDouble();

    const int mode = paramInt(params, kLevelsMode);
    {
        // A signal from the combo would run onTypeChanged, whose storeCurrent would write the old
        // box values over a record just read. The calls below do the rest of its work without that
        // store.
        const QSignalBlocker block(ui.cbType);
        ui.cbType->setCurrentIndex(mode);
    }
    showMode(mode);
    current = modeRecord(mode);
    loadCurrent();
}

DlgConvertCurves::DlgConvertCurves(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    setMinimumHeight(250);
    const struct {
        QToolButton* button;
        bool colour, red, green, blue;
    } buttons[] = {{ui.tbLuminosity, false, false, false, false},
                   {ui.tbRGB, true, true, true, true},
                   {ui.tbRed, true, true, false, false},
                   {ui.tbGreen, true, false, true, false},
                   {ui.tbBlue, true, false, false, true}};
    for (const auto& b : buttons) {
        // The lambda keeps copies of the row, as the table is gone once the constructor returns.
        QToolButton* button = b.button;
        const bool colour = b.colour, red = b.red, green = b.green, blue = b.blue;
        connect(button, &QToolButton::clicked, this, [=] {
            selectChannelButton(button);
            ui.widget->setChannels(colour, red, green, blue);
        });
    }
    selectChannelButton(ui.tbLuminosity);
    connect(ui.pbReset, &QPushButton::clicked, ui.widget, &CurvesView::reset);
    connect(ui.widget, &CurvesView::updated, this, &DlgConvertPanel::settingsChanged);
}

void DlgConvertCurves::selectChannelButton(QAbstractButton* button) {
    // setChecked emits no clicked signal, so this moves the highlight without touching the editor;
    // setParams therefore calls setChannels itself.
    for (QToolButton* b : {ui.tbLuminosity, ui.tbRGB, ui.tbRed, ui.tbGreen, ui.tbBlue}) b->setChecked(b == button);
}

ActionParams DlgConvertCurves::getParams() {
    ActionParams params;
    const int count = ui.widget->curveCount();
    params.valueRef(kCurvesCount) = count;
    for (int i = 0; i < count; ++i) {
        QString text;
        // The points (0,0) and (255,255) become "0,0,255,255,", with up to six significant digits
        // a number.
        for (const QPointF& p : ui.widget->curvePoints(i))
            text += QStringLiteral("%1,%2,").arg(p.x(), 0, 'g', 6).arg(p.y(), 0, 'g', 6);
        params.valueRef(kCurvesCurves[i]) = text;
    }
    return params;
}

void DlgConvertCurves::setParams(const ActionParams& params) {
    const int count = paramInt(params, kCurvesCount);
    if (count == 1) {
        selectChannelButton(ui.tbLuminosity);
        ui.widget->setChannels(false, false, false, false);
    } else if (count == 3) {
        selectChannelButton(ui.tbRGB);
        ui.widget->setChannels(true, true, true, true);
    } else {
        // Any other count leaves buttons and curves as they were, which also keeps the loop below
        // to indexes 0 to 2.
        return;
    }
    for (int i = 0; i < count; ++i) {
        const QStringList parts = commaParts(params, kCurvesCurves[i]);
        CurvePoints points;
        // A number without a partner is dropped.
        for (int k = 0; k + 1 < parts.size(); k += 2) points.append(QPointF(parts[k].toDouble(), parts[k + 1].toDouble()));
        ui.widget->setCurvePoints(i, points);
    }
}

namespace {
QWidget* makeLevels(const ProcessBase*) { return new DlgConvertLevels; }
QWidget* makeCurves(const ProcessBase*) { return new DlgConvertCurves; }
}  // namespace

void registerTonePanels() {
    registerActionPanel("Levels", makeLevels);
    registerActionPanel("Curves", makeCurves);
}
