// The drawing services' table, which the window program and the tests link
// in and the module beside the headless program offers.
#include <QMetaType>

#include "app/core/drawing/drawingservices.h"
#include "app/drawing/colourconvert.h"
#include "app/drawing/drawingread.h"
#include "app/drawing/framedrawing.h"
#include "app/drawing/guiapplication.h"
#include "app/drawing/settingscolours.h"
#include "app/drawing/textdrawing.h"

namespace {
// The window's colour pickers hand QColor values to parameters that hold RgbaColour.
int registerColourConversions() {
    QMetaType::registerConverter<QColor, RgbaColour>(&fromQColor);
    QMetaType::registerConverter<RgbaColour, QColor>(&toQColor);
    return 0;
}
const int kColourConversions = registerColourConversions();

DrawingServices makeTable() {
    DrawingServices t;
    t.createGuiApplication = createGuiApplication;
    t.prepareWindowApplication = prepareWindowApplication;
    t.screenFacts = readScreenFacts;
    t.colourMemberValue = colourMemberValue;
    t.setColourMember = setColourMember;
    t.readColourMember = readColourMember;
    t.colourMemberText = colourMemberText;
    t.fontMemberValue = fontMemberValue;
    t.setFontMember = setFontMember;
    t.drawingSize = readDrawingSize;
    t.renderDrawing = renderDrawing;
    t.drawText = drawTextOnPicture;
    t.drawBorder = drawBorderFrame;
    t.drawInnerFrame = drawInnerFrame;
    return t;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const DrawingServices* brimselDrawingServices() {
    static const DrawingServices table = makeTable();
    (void)kColourConversions;
    return &table;
}
