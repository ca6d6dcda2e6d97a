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
    // The title bar's close button: while a batch runs, the hosted window
    // decides (confirmClose) and closes the dialog itself once the batch ends.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_convert = nullptr;
};

// What the dialog needs of the main window widget it hosts; the program's
// composition hands them in.
struct ConvertWindowParts {
    // Builds the main window widget inside the dialog.
    QWidget* (*createMainWidget)(QWidget* dialog) = nullptr;
    // Runs the main window's own start-up and shows the dialog; without it
    // the dialog is only shown.
    void (*startMainWidget)(QWidget* dialog) = nullptr;
    // Lets the main window save its own settings after the event loop.
    void (*saveMainWidget)(QWidget* dialog) = nullptr;
};

// A widget application for a run with a window.
std::unique_ptr<QCoreApplication> createWindowApplication(int& argc, char** argv);
// Builds the dialog around the main window parts give, shows it and runs the
// event loop; the dialog is returned to be destroyed after the settings are saved.
std::unique_ptr<QObject> runConvertWindow(const QStringList& arguments, const ConvertWindowParts& parts);
