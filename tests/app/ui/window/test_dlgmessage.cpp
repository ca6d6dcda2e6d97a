/*
 * Checks a Yes/No question box with a tick for not asking again, and the bit mask in
 * AppSettings::showAgain that remembers a ticked Yes. Where a box is expected, a test first queues
 * an answer with answerBox and then calls askQuestion, which runs the queued callback on the real
 * widget and may add a bit to the mask handed to it. The mask lives in the shared AppSettings
 * instance, so loops clear or preset it before asking again.
 */
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "app/core/settings/appsettings.h"
#include "app/ui/window/dlgmessage.h"
#include "gui_fixture.h"

namespace {

enum class Act { Yes, No, Escape };

// Answers the next box the way a user would: ticks the box if asked, then
// clicks a button or presses Escape on the shown box.
void answerBox(Act act, bool tick, QString* seenText = nullptr) {
    // Captured by copy because the callback runs after answerBox has returned; the string behind
    // seenText must still be alive then.
    modal::queueAnswer([=](const ModalQuestion& q) {
        auto* box = qobject_cast<QMessageBox*>(q.dialog);
        if (!box) return QVariant();
        if (seenText) *seenText = box->text();
        // The tick has to be set before the click, since the click or key press ends the box.
        box->checkBox()->setChecked(tick);
        box->show();
        if (act == Act::Escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(box->button(act == Act::Yes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
        // Only a closed box holds its final answer in result(), so this is checked before the
        // value is handed back.
        EXPECT_FALSE(box->isVisible());
        return QVariant(box->result());
    });
}

class Confirmation : public GuiTest {};

// The box yields a Yes or No code while askQuestion reports Ok or Cancel. A ticked No gives Cancel
// and leaves the mask at 0, so a refusal is never remembered, and Escape counts as No.
TEST_F(Confirmation, AnswerAndTickDecideResultAndStoredBit) {
    struct Case {
        Act act;
        bool tick;
        int result;
        bool stored;
    } cases[] = {
        {Act::Yes, true, QMessageBox::Ok, true},      {Act::Yes, false, QMessageBox::Ok, false},
        {Act::No, true, QMessageBox::Cancel, false},  {Act::No, false, QMessageBox::Cancel, false},
        {Act::Escape, true, QMessageBox::Cancel, false},
    };
    for (const Case& c : cases) {
        // Without this reset the bit stored by the first case would silence the second one, and
        // its queued answer would stay unused.
        AppSettings::instance()->showAgain = 0;
        QString text;
        answerBox(c.act, c.tick, &text);
        EXPECT_EQ(DlgMessage::askQuestion(nullptr, QString(), QStringLiteral("Go on?"), DontAskDeleteOriginal,
                                          AppSettings::instance()->showAgain),
                  c.result)
            << int(c.act) << c.tick;
        EXPECT_EQ(AppSettings::instance()->showAgain, c.stored ? quint32(DontAskDeleteOriginal) : 0u);
        // No detail text: the question keeps a trailing line break.
        EXPECT_EQ(text, QStringLiteral("Go on?\n"));
    }
}

TEST_F(Confirmation, StoredYesSilencesOnlyItsOwnQuestionAndSurvivesTheStore) {
    answerBox(Act::Yes, true);
    ASSERT_EQ(DlgMessage::askQuestion(nullptr, QString(), QStringLiteral("Delete?"), DontAskDeleteOriginal,
                                      AppSettings::instance()->showAgain),
              QMessageBox::Ok);
    // Answered at once, whatever the text; strict mode would record a shown box.
    EXPECT_EQ(DlgMessage::askQuestion(nullptr, QStringLiteral("T"), QStringLiteral("Other text"),
                                      DontAskDeleteOriginal, AppSettings::instance()->showAgain),
              QMessageBox::Ok);
    // The other question is still asked.
    answerBox(Act::No, false);
    EXPECT_EQ(DlgMessage::askQuestion(nullptr, QString(), QStringLiteral("Larger?"), DontAskKeepLarger,
                                      AppSettings::instance()->showAgain),
              QMessageBox::Cancel);

    AppSettings* settings = AppSettings::instance();
    settings->save(*settings->store());
    EXPECT_EQ(settings->store()->value(QStringLiteral("General/showAgain")).toUInt(), quint32(DontAskDeleteOriginal));
    // Cleared so that the value checked below can only have come back from the store.
    settings->showAgain = 0;
    settings->load(*settings->store());
    EXPECT_EQ(settings->showAgain, quint32(DontAskDeleteOriginal));
}

TEST_F(Confirmation, FlagOfNoneOrSeveralBitsIsNeverStoredNorAnswered) {
    for (quint32 flag : {0u, quint32(DontAskDeleteOriginal | DontAskKeepLarger)}) {
        // With both bits set, a plain mask test would match either flag: 0 is contained in every
        // mask, and the two-bit flag is fully present.
        AppSettings::instance()->showAgain = DontAskDeleteOriginal | DontAskKeepLarger;
        answerBox(Act::Yes, true);
        EXPECT_EQ(DlgMessage::askQuestion(nullptr, QString(), QStringLiteral("Q"), flag, AppSettings::instance()->showAgain),
                  QMessageBox::Ok);
        // An empty queue proves that the box was shown and took its answer.
        EXPECT_EQ(modal::pendingAnswers(), 0) << "the question was not asked for flag " << flag;
        // Starting from an empty mask, any bit wrongly stored by the ticked Yes would show up as a
        // nonzero value.
        AppSettings::instance()->showAgain = 0;
        answerBox(Act::Yes, true);
        DlgMessage::askQuestion(nullptr, QString(), QStringLiteral("Q"), flag, AppSettings::instance()->showAgain);
        EXPECT_EQ(AppSettings::instance()->showAgain, 0u);
    }
}

TEST_F(Confirmation, BoxCarriesTitleDetailAndUntickedCheckBox) {
    DlgMessage box(QStringLiteral("Title"), QStringLiteral("Text"), QStringLiteral("Detail"), nullptr);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Title"));
    EXPECT_EQ(box.text(), QStringLiteral("Text"));
    EXPECT_EQ(box.informativeText(), QStringLiteral("Detail"));
    // ASSERT stops the test here, because the next lines dereference the check box.
    ASSERT_NE(box.checkBox(), nullptr);
    EXPECT_EQ(box.checkBox()->text(), QStringLiteral("Don't ask again"));
    EXPECT_FALSE(box.checkBox()->isChecked());
    EXPECT_FALSE(box.windowFlags() & Qt::WindowContextHelpButtonHint);
}

}  // namespace
