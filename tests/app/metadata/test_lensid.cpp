// The lens database: list parsing and lookups by maker and lens id.
#include "app/metadata/lensid.h"
#include "metadata_fixture.h"

#include <thread>
#include <vector>

TEST(LensDatabase, ParsesTheListAndFindsByContainment) {
    QTemporaryDir dir;
    const QString list = dir.path() + QStringLiteral("/lenses.txt");
    ASSERT_TRUE(writeFile(list,
                          "# comment line\n"
                          "1 2 3;Canon;EF 50mm f/1.8\n"
                          "4 5;Canon;EF 85mm f/1.8;1.5\n"
                          "only;two\n"
                          "a;b;c;d;e\n"
                          "x;Sony;Name;abc\n"
                          "7;Nikon;AF-S 50mm # fast prime\n"
                          "9;Minolta Co;Rokkor\n"
                          " 8;  Pentax;Spaced\n"));
    MyLensID db;
    db.Initialize(list);
    EXPECT_EQ(db.recordCount(), 6);

    const struct {
        const char* maker;
        const char* id;
        QStringList names;
    } cases[] = {
        {"Canon", "1 2", {"EF 50mm f/1.8"}},
        {"CANON EOS 5D", "2 3", {"EF 50mm f/1.8"}},
        {"Canon", "4 5 ", {"EF 85mm f/1.8"}},   // one trailing blank is dropped
        {"Canon", "4 5  ", {}},                 // the second one stays
        {"Canon", "", {"EF 50mm f/1.8", "EF 85mm f/1.8"}},
        {"NIKON CORPORATION", "7", {"AF-S 50mm "}},
        {"Minolta Co", "9", {}},                // only the maker's first word is a key
        {"Olympus", "1", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db.names(QString::fromLatin1(c.maker), QString::fromLatin1(c.id)), c.names) << c.maker << "/" << c.id;

    const QVector<LensRecord> sony = db.find(QStringLiteral("Sony"), QStringLiteral("x"));
    ASSERT_EQ(sony.size(), 1);
    EXPECT_EQ(sony[0].number, 0.0f);
    EXPECT_EQ(db.find(QStringLiteral("Canon"), QStringLiteral("4"))[0].number, 1.5f);

    // Loaded once: a second Initialize does not read again.
    db.Initialize(list);
    EXPECT_EQ(db.recordCount(), 6);
}

TEST(LensDatabase, MissingListLeavesEveryLookupEmpty) {
    MyLensID db;
    db.Initialize(QStringLiteral("/nonexistent/lensid.txt"));
    EXPECT_EQ(db.recordCount(), 0);
    EXPECT_TRUE(db.names(QStringLiteral("Canon"), QString()).isEmpty());
}

TEST(LensDatabase, ProcessInstanceIsCompleteForEveryThread) {
    // Threads racing for the first use all see the whole list.
    std::vector<QString> names(8);
    std::vector<int> counts(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            counts[i] = MyLensID::instance().recordCount();
            names[i] = MyLensID::instance().names(QStringLiteral("Canon"), QStringLiteral("1")).value(0);
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_GT(counts[i], 0);
        EXPECT_EQ(counts[i], counts[0]);
        EXPECT_EQ(names[i], QStringLiteral("Canon EF 50mm f/1.8"));
    }
}
