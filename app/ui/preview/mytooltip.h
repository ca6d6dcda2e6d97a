#pragma once
// A tool tip of our own that follows the mouse and is re-texted in place:
// at most one exists, and any click, focus, wheel or leave hides it.
#include <QLabel>
#include <QPointer>

class MyTooltip : public QLabel {
    Q_OBJECT
public:
    // An empty text hides the tip; rect (in widget's coordinates), when not
    // null, is the area outside which a move hides it.
    static void showText(const QPoint& globalPos, const QString& text, QWidget* widget = nullptr,
                         const QRect& rect = QRect());
    static MyTooltip* current();
    ~MyTooltip() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    explicit MyTooltip(QWidget* parent);
    void setTipText(const QString& text);
    void placeTip(const QPoint& pos);
    void hideTip();

    QPointer<QWidget> m_widget;
    QRect m_tipRect;
};
