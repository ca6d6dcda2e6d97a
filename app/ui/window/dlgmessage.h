#pragma once
// Confirmations that the user may silence for good: a message box with a
// "Don't ask again" box, and the helper that remembers a Yes given with it
// ticked in a don't-ask mask (the general settings' "General/showAgain").
#include <QMessageBox>

class QWidget;

// One bit of the don't-ask mask per question.
enum DontAskFlag : quint32 {
    DontAskDeleteOriginal = 0x4000,
    DontAskKeepLarger = 0x200000,
};

class DlgMessage : public QMessageBox {
public:
    DlgMessage(const QString& title, const QString& text, const QString& detail, QWidget* parent);

    // QMessageBox::Ok when the caller may go on, QMessageBox::Cancel otherwise.
    // showAgain is the don't-ask mask that answers and keeps a ticked Yes.
    // A flag that is not exactly one bit is never stored nor answered from
    // the mask, so a stored Yes cannot answer another question.
    static int askQuestion(QWidget* parent, const QString& title, const QString& text, quint32 flag,
                           quint32& showAgain);
};
