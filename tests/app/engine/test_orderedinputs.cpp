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

TEST(OrderedInputs, SharedPagesNameInOrderAndReportInOrderWhateverOrderTheyEndIn) {
    OrderedInputs order(2, 1000);
    QStringList said;
    const auto say = [&](const QString& text) { return [&said, text] { said << text; }; };
    const auto estimate = [](int) { return uint64_t(100); };
    ASSERT_EQ(order.admitNext(estimate), 0);
    ASSERT_TRUE(order.enter(0));
    order.report(0, say(QStringLiteral("p0 loaded")));
    // Page 0 named: pages 1 to 3 are handed out, before the next input.
    order.sharePages(0, 4, 1, {pageClaimOf(QStringLiteral("/out/doc_p1.png"))}, [](int) {});
    order.passPage(0, 0);
    const OrderedWork first = order.nextWork(estimate);
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.page, 1);
    EXPECT_TRUE(bool(first.runPage));
    EXPECT_EQ(order.takePage(0), 2);
    const OrderedWork third = order.nextWork(estimate);
    EXPECT_EQ(third.page, 3);
    EXPECT_EQ(order.running(), 3);
    // Page 3 waits for page 2's name, which waits for page 1's.
    std::atomic<bool> entered3{false};
    std::thread t([&] {
        if (order.enterPage(0, 3)) entered3 = true;
    });
    ASSERT_TRUE(order.enterPage(0, 1));
    order.passPage(0, 1);
    letOthersRun();
    EXPECT_FALSE(entered3.load()) << "page 3 named before page 2";
    ASSERT_TRUE(order.enterPage(0, 2));
    order.passPage(0, 2);
    t.join();
    EXPECT_TRUE(entered3.load());
    order.passPage(0, 3);
    // The input's turn passes with its last page's name.
    ASSERT_TRUE(order.enter(1));
    // Ends in the order 3, 1, 0, 2; reports come out 0, 1, 2, 3.
    order.report(0, say(QStringLiteral("p3 saved")), 3);
    order.finishPage(0, 3, true);
    order.report(0, say(QStringLiteral("p1 saved")), 1);
    order.finishPage(0, 1, true);
    order.report(0, say(QStringLiteral("p0 saved")), 0);
    EXPECT_EQ(said, (QStringList{QStringLiteral("p0 loaded"), QStringLiteral("p0 saved")}));
    order.finishPage(0, 0, false);
    EXPECT_EQ(said.last(), QStringLiteral("p1 saved"));
    order.report(0, say(QStringLiteral("p2 saved")), 2);
    order.finishPage(0, 2, false);
    order.closePages(0);
    order.report(0, say(QStringLiteral("original removed")), 0);
    order.report(1, say(QStringLiteral("next loaded")));
    order.finish(0);
    EXPECT_EQ(said, (QStringList{QStringLiteral("p0 loaded"), QStringLiteral("p0 saved"), QStringLiteral("p1 saved"),
                                 QStringLiteral("p2 saved"), QStringLiteral("p3 saved"),
                                 QStringLiteral("original removed"), QStringLiteral("next loaded")}));
    EXPECT_EQ(order.running(), 0);
    EXPECT_EQ(order.nextWork(estimate).index, 1);
    order.finish(1);
    EXPECT_EQ(order.nextWork(estimate).index, -1);
}

TEST(OrderedInputs, ASharedPageWaitsForAnEarlierPageOnlyWhenTheirWholeNamesMeet) {
    // Names longer than the prefix inputs compare: pages tell them apart all the same.
    const QString base = QStringLiteral("/out/a_scan_of_the_annual_report_of_two_thousand_and_five");
    EXPECT_TRUE(
        claimsMeet(nameClaimOf(base + QStringLiteral("_p1.png")), nameClaimOf(base + QStringLiteral("_p2.png"))));
    EXPECT_FALSE(
        claimsMeet(pageClaimOf(base + QStringLiteral("_p1.png")), pageClaimOf(base + QStringLiteral("_p2.png"))));
    OrderedInputs order(1, 1000);
    ASSERT_EQ(order.admitNext({}), 0);
    ASSERT_TRUE(order.enter(0));
    order.sharePages(0, 12, 1, {pageClaimOf(base + QStringLiteral("_p1.png"))}, [](int) {});
    order.passPage(0, 0);
    for (int page = 1; page < 12; ++page) {
        ASSERT_EQ(order.takePage(0), page);
        if (page < 9) {
            ASSERT_TRUE(order.enterPage(0, page));
            // Another page's name does not wait for page 0 to finish.
            order.claimAndWait(0, {}, page, {pageClaimOf(base + QStringLiteral("_p%1.png").arg(page + 1))});
            order.passPage(0, page);
            order.finishPage(0, page, false);
        }
    }
    // Page 9 is named _p10, which _p1's numbered names begin like: it waits for page 0.
    std::atomic<bool> looked{false};
    std::thread t([&] {
        order.claimAndWait(0, {}, 9, {pageClaimOf(base + QStringLiteral("_p10.png"))});
        looked = true;
    });
    letOthersRun();
    EXPECT_FALSE(looked.load());
    order.finishPage(0, 0, false);
    t.join();
    EXPECT_TRUE(looked.load());
    for (int page = 9; page < 12; ++page) {
        ASSERT_TRUE(order.enterPage(0, page));
        order.passPage(0, page);
        order.finishPage(0, page, false);
    }
    order.closePages(0);
    order.finish(0);
}

TEST(OrderedInputs, AStopEndsTheSharedPageHoldingTheTurnAndReachesNoneAfterIt) {
    OrderedInputs order(2, 1000);
    ASSERT_EQ(order.admitNext({}), 0);
    ASSERT_TRUE(order.enter(0));
    order.sharePages(0, 5, 0, {}, [](int) {});
    for (int page = 0; page < 4; ++page) ASSERT_EQ(order.takePage(0), page);
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(order.enterPage(0, page));
        order.passPage(0, page);
    }
    ASSERT_TRUE(order.enterPage(0, 2));
    EXPECT_TRUE(order.stop());
    // Pages 0 and 1 named: they finish. Page 2 holds the turn: it stops.
    EXPECT_FALSE(order.pageStopFlag(0, 0)->load());
    EXPECT_FALSE(order.pageStopFlag(0, 1)->load());
    EXPECT_TRUE(order.pageStopFlag(0, 2)->load());
    // Page 3 was read ahead and is not reached; page 4 is not handed out.
    EXPECT_FALSE(order.enterPage(0, 3));
    EXPECT_EQ(order.takePage(0), -1);
    EXPECT_EQ(order.nextWork({}).index, -1);
    EXPECT_FALSE(order.enter(1));
    for (int page = 0; page < 4; ++page) order.finishPage(0, page, false);
    order.closePages(0);
    order.finish(0);
    order.finish(1);
    EXPECT_EQ(order.enteredCount(), 1);
}

TEST(OrderedInputs, ASharedPageStartsOnlyWhenItsPictureFitsBesideTheOthers) {
    OrderedInputs order(1, 250);
    const auto estimate = [](int) { return uint64_t(100); };
    ASSERT_EQ(order.admitNext(estimate), 0);
    ASSERT_TRUE(order.enter(0));
    order.sharePages(0, 6, 1, {}, [](int) {});
    order.passPage(0, 0);
    // 100 for the input's own page and one more fit in 250; a third does not.
    EXPECT_EQ(order.nextWork(estimate).page, 1);
    std::atomic<int> waiting{-2};
    std::thread t([&] { waiting = order.nextWork(estimate).page; });
    letOthersRun();
    EXPECT_EQ(waiting.load(), -2) << "a page started beyond the memory";
    // The input's own thread takes pages without waiting.
    EXPECT_EQ(order.takePage(0), 2);
    order.finishPage(0, 1, true);
    t.join();
    EXPECT_EQ(waiting.load(), 3);
    order.finishPage(0, 3, true);
    order.closePages(0);
    order.finish(0);
}
