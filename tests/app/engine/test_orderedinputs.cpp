// The order of a batch that converts several inputs at once: names that may
// meet, admission within the memory, reports in list order and the stop.
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/engine/orderedinputs.h"

namespace {

// Long enough for a thread that could go on to have done so; a wrong pass is
// possible on a very slow machine, a wrong failure is not.
void letOthersRun() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

TEST(OrderedInputs, NamesMeetWhenOneFolderHoldsThemAndOnePrefixBeginsTheOther) {
    const struct {
        const char* a;
        const char* b;
        bool meet;
    } cases[] = {
        {"/out/a.png", "/out/a.jpg", true},         // one result, another extension
        {"/out/a.png", "/out/a_1.png", true},       // a numbered name
        {"/out/a.png", "/out/A.PNG", true},         // a folder that may not tell case apart
        {"/out/img_001.png", "/out/img_002.png", false},
        {"/out/a.png", "/other/a.png", false},
        {"/out/sub/../a.png", "/out/a.png", true},  // one folder however written
        {"/out/0123456789012345678901234567890123456789a.png", "/out/0123456789012345678901234567890123456789b.png",
         true},  // names too long to tell apart at once wait for each other
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(claimsMeet(nameClaimOf(QString::fromUtf8(c.a)), nameClaimOf(QString::fromUtf8(c.b))), c.meet);
        EXPECT_EQ(claimsMeet(nameClaimOf(QString::fromUtf8(c.b)), nameClaimOf(QString::fromUtf8(c.a))), c.meet);
    }
}

TEST(OrderedInputs, InputsStartInOrderWhenTheirPicturesFitAndOneAloneAlwaysRuns) {
    OrderedInputs order(3, 100);
    const uint64_t need[] = {500, 60, 60};
    const auto estimate = [&](int i) { return need[i]; };
    // Larger than the whole budget, and alone: it runs.
    EXPECT_EQ(order.admitNext(estimate), 0);
    std::atomic<int> second{-2};
    std::thread t([&] { second = order.admitNext(estimate); });
    letOthersRun();
    EXPECT_EQ(second.load(), -2) << "admitted beside a picture that fills the memory";
    order.finish(0);
    t.join();
    EXPECT_EQ(second.load(), 1);
    // 60 + 60 is over 100: the third waits for the second.
    std::atomic<int> third{-2};
    std::thread u([&] { third = order.admitNext(estimate); });
    letOthersRun();
    EXPECT_EQ(third.load(), -2);
    order.finish(1);
    u.join();
    EXPECT_EQ(third.load(), 2);
    order.finish(2);
    EXPECT_EQ(order.admitNext(estimate), -1);
    EXPECT_EQ(order.running(), 0);
}

TEST(OrderedInputs, ReportsGoOutInListOrderAndAStopKeepsWhatWasNamed) {
    OrderedInputs order(4, 1000);
    QStringList said;
    const auto say = [&](const char* text) { return [&said, text] { said << QLatin1String(text); }; };
    ASSERT_TRUE(order.enter(0));
    order.report(0, say("0 loaded"));
    order.passTurn(0);
    ASSERT_TRUE(order.enter(1));
    order.report(1, say("1 loaded"));
    order.report(1, say("1 saved"));
    order.passTurn(1);
    ASSERT_TRUE(order.enter(2));
    // Input 3 reads ahead before its turn: kept, and dropped with it.
    order.report(3, say("3 loaded"));
    order.finish(1);
    EXPECT_EQ(said, QStringList{QStringLiteral("0 loaded")});
    order.stop();
    // The input holding the turn stops at its next check; the ones that named all they name do not.
    EXPECT_FALSE(order.stopFlag(0)->load());
    EXPECT_FALSE(order.stopFlag(1)->load());
    EXPECT_TRUE(order.stopFlag(2)->load());
    EXPECT_FALSE(order.enter(3));
    order.finish(3);
    order.report(0, say("0 saved"));
    order.finish(0);
    order.report(2, say("2 loaded"));
    order.finish(2);
    EXPECT_EQ(said, (QStringList{QStringLiteral("0 loaded"), QStringLiteral("0 saved"), QStringLiteral("1 loaded"),
                                 QStringLiteral("1 saved"), QStringLiteral("2 loaded")}));
    EXPECT_EQ(order.enteredCount(), 3);
}

TEST(OrderedInputs, ANameWaitsForAnEarlierInputThatMayMakeItUntilThatOneFinishes) {
    OrderedInputs order(3, 1000);
    ASSERT_TRUE(order.enter(0));
    order.claimAndWait(0, {nameClaimOf(QStringLiteral("/out/a.png"))});
    order.passTurn(0);
    ASSERT_TRUE(order.enter(1));
    // Another name does not wait.
    order.claimAndWait(1, {nameClaimOf(QStringLiteral("/out/b.png"))});
    std::atomic<bool> looked{false};
    std::thread t([&] {
        order.claimAndWait(1, {nameClaimOf(QStringLiteral("/out/a_1.png"))});
        looked = true;
    });
    letOthersRun();
    EXPECT_FALSE(looked.load());
    order.finish(0);
    t.join();
    EXPECT_TRUE(looked.load());
    order.finish(1);
}
