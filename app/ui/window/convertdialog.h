#pragma once
// The top-level window of a run with a display: the dialog hosting the main
// window widget, and the start-up hooks that bring it up.
#include <QDialog>
#include <QStringList>

#include <memory>

class QCoreApplication;

// Top-level window hosting the main window widget.
class ConvertDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConvertDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    // Hosts `widget` (a child of this dialog) and connects its signals.
    void setConvertWidget(QWidget* widget);
    QWidget* convertWidget() const { return m_convert; }

public slots:
    void onTitleChange(const QString& title);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* m_convert = nullptr;
};

// A widget application for a run with a window.
std::unique_ptr<QCoreApplication> createWindowApplication(int& argc, char** argv);
// Builds the dialog through the main-window hooks, shows it and runs the
// event loop; the dialog is returned to be destroyed after the settings are saved.
std::unique_ptr<QObject> runConvertWindow(const QStringList& arguments);
// Sets the two start-up hooks above.
void installConvertWindow();
