#pragma once
// Automatic word replacement for one metadata input: half a second after the
// last change the listed words of its text are replaced.
#include <QObject>
#include <QTimer>

class AutoCorrectManager;
class QWidget;

class AutoCorrect : public QObject {
public:
    explicit AutoCorrect(QObject* parent = nullptr);

    // Watches a combo box, a line edit or a plain-text edit; another kind is
    // remembered but not watched.
    void attach(QWidget* widget);
    // The replacement table its editor's host hands it; without one nothing
    // is replaced.
    void useTable(const AutoCorrectManager* replacements) { table = replacements; }
    // The owning editor turns this off around every change it makes itself.
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }
    // The replacement that the timer runs.
    void replaceNow();
    const QTimer& waitTimer() const { return timer; }

private:
    void restartTimer();

    QTimer timer;
    bool enabled = true;
    QWidget* target = nullptr;
    const AutoCorrectManager* table = nullptr;
};
