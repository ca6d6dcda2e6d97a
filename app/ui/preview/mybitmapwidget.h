#pragma once
// The frame around one MyBitmapView: it owns the view and the two scroll
// bars it shows only when the view needs them, can lay one widget along its
// top edge, and turns the arrow keys into scrolling.
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include "app/ui/preview/mybitmapview.h"

class MyBitmapWidget : public QWidget, public MyBitmapViewFrame {
    Q_OBJECT
public:
    explicit MyBitmapWidget(QWidget* parent = nullptr);

    MyBitmapView* view() const { return m_view; }
    QScrollBar* verticalBar() const override { return m_vertical; }
    QScrollBar* horizontalBar() const override { return m_horizontal; }
    void setTopWidget(QWidget* widget);
    QWidget* topWidget() const { return m_top; }
    void setScrollBars(int x, int xLimit, int pageWidth, int y, int yLimit, int pageHeight) override;
    void setScrollValues(int x, int y) override;
    void setKeyModes(int horizontal, int vertical) {
        m_keyModeX = horizontal;
        m_keyModeY = vertical;
    }
    void layoutChildren();

signals:
    void leftKeyPressed();
    void rightKeyPressed();
    void upKeyPressed();
    void downKeyPressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void connectBars(bool on);
    void pageMove(QScrollBar* bar, int step, bool forward);

    QScrollBar* m_vertical;
    QScrollBar* m_horizontal;
    MyBitmapView* m_view;
    int m_reentry = 0;
    int m_shownBars = 0;
    QPointer<QWidget> m_top;
    // Plain arrows scroll by one single step.
    int m_keyModeX = 0, m_keyModeY = 0;
    int m_keyStepPercent = 20;
};
