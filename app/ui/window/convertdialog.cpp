#include "app/ui/window/convertdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

std::unique_ptr<QCoreApplication> createWindowApplication(int& argc, char** argv) {
    return std::make_unique<QApplication>(argc, argv);
}

std::unique_ptr<QObject> runConvertWindow(const QStringList& arguments, const ConvertWindowParts& parts) {
    std::unique_ptr<ConvertDialog> dialog;
    if (parts.createMainWidget) {
        dialog = std::make_unique<ConvertDialog>(nullptr, Qt::Window);
        dialog->setConvertWidget(parts.createMainWidget(dialog.get()));
        if (!arguments.isEmpty() && dialog->convertWidget())
            QMetaObject::invokeMethod(dialog->convertWidget(), "argMessage", Qt::QueuedConnection,
                                      Q_ARG(QStringList, arguments));
        if (parts.startMainWidget)
            parts.startMainWidget(dialog.get());
        else
            dialog->show();
        // Lets a test run the whole window road unattended: the window closes
        // as soon as the event loop has started.
        if (!qEnvironmentVariableIsEmpty("BRIMSEL_CLOSE_ON_START"))
            QTimer::singleShot(0, dialog.get(), &QDialog::reject);
        QApplication::exec();
        if (parts.saveMainWidget) parts.saveMainWidget(dialog.get());
    } else {
        std::fprintf(stderr, "Brimsel: the main window is not available in this build.\n");
    }
    return dialog;
}

ConvertDialog::ConvertDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);
}

void ConvertDialog::setConvertWidget(QWidget* widget) {
    m_convert = widget;
    if (!widget) return;
    layout()->addWidget(widget);
    setWindowTitle(widget->windowTitle());
    // The main window is connected by name: the core does not depend on it.
    const QMetaObject* meta = widget->metaObject();
    if (meta->indexOfSignal("rejected()") >= 0) connect(widget, SIGNAL(rejected()), this, SLOT(reject()));
    if (meta->indexOfSignal("titleChangeRequest(QString)") >= 0)
        connect(widget, SIGNAL(titleChangeRequest(QString)), this, SLOT(onTitleChange(QString)));
}

void ConvertDialog::onTitleChange(const QString& title) { setWindowTitle(title); }

void ConvertDialog::closeEvent(QCloseEvent* event) {
    bool mayClose = true;
    if (m_convert && m_convert->metaObject()->indexOfMethod("confirmClose()") >= 0)
        QMetaObject::invokeMethod(m_convert, "confirmClose", Qt::DirectConnection, Q_RETURN_ARG(bool, mayClose));
    if (!mayClose) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ConvertDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape closes what is open over the window (a drop-down, a menu, a
        // dialog), never the program itself: a second press after closing a
        // drop-down would otherwise end the program unasked. While a batch
        // runs it asks whether to stop it.
        if (m_convert && m_convert->metaObject()->indexOfMethod("confirmCancelBatch()") >= 0)
            QMetaObject::invokeMethod(m_convert, "confirmCancelBatch", Qt::DirectConnection);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
