/*
 * Exercises a table of best times that holds, per key, at most five entries in rising order of
 * time, each with a date text. Entries go in through add or load and come out through list and
 * table; save writes one "key=time,date" line per entry. load is expected to replace the old
 * contents even when nothing can be read.
 */
#include <sys/stat.h>
#include "config/best_times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/config/test_files.h"

namespace korvane {
namespace {

using testing::TempDir;

// Returns the times in the list's own order, without sorting them, so the comparisons check the
// order as well.
std::vector<int32_t> times(const BestTimes& bt, int32_t key) {
    std::vector<int32_t> t;
    for (const auto& e : bt.list(key)) t.push_back(e.time);
    return t;
}

TEST(BestTimes, AddPlacesAndDrops) {
    BestTimes bt;
    EXPECT_TRUE(bt.list(3).empty());
    EXPECT_EQ(bt.add(3, 300, "a"), 0);  // a new key
    for (int32_t t : {100, 200, 400, 500}) bt.add(3, t, "a");
    EXPECT_EQ(times(bt, 3), (std::vector<int32_t>{100, 200, 300, 400, 500}));
    // The result is the place counted from 0: 250 goes behind 100 and 200, which gives 2, and 500
    // falls off the end. A time that finds no place gives -1.
    EXPECT_EQ(bt.add(3, 250, "b"), 2);
    EXPECT_EQ(times(bt, 3), (std::vector<int32_t>{100, 200, 250, 300, 400}));
    EXPECT_EQ(bt.add(3, 600, "c"), -1);
    EXPECT_EQ(bt.add(3, 400, "c"), -1);  // a tie with the fifth goes after it
    EXPECT_EQ(bt.add(3, 100, "new"), 1);
    EXPECT_EQ(bt.list(3)[0].date, "a");
    EXPECT_EQ(bt.list(3)[1].date, "new");
    EXPECT_EQ(times(bt, 3), (std::vector<int32_t>{100, 100, 200, 250, 300}));
    EXPECT_TRUE(bt.list(4).empty());
}

TEST(BestTimes, LoadKeepsTheBestFiveAndSkipsBadLines) {
    TempDir dir;
    const auto file = dir / "best-times.txt";
    // Key 7 has seven lines; its best five are 100, 200, 300, 300 and 500, so 600 and 700 drop
    // out.
    testing::write_file(file,
                        "7=700,2024-01-07\n"
                        "7=300,2024-01-03\n"
                        "7=100,2024-01-01\n"
                        "7=600,2024-01-06\n"
                        "7=200,2024-01-02\n"
                        "7=500,2024-01-05\n"
                        "7=300,later\n"
                        "300=50,x\n"
                        "-1=50,x\n"
                        "8=0,x\n"
                        "8=-5,x\n"
                        "9=77\n"
                        "10=88,\r\n"
                        "11=2147483648,x\n"
                        "4294967307=99,x\n"
                        "12=99999999999999999999,x\n"
                        "13 =5,x\n"
                        "junk\n"
                        "14=\n"
                        " +15= 66, 2025-12-31 trailing\n"
                        "16=5,abcdefghijklmnopqrstu\n"
                        "17=6,a\tb\n");
    BestTimes bt;
    // load replaces the table, so key 99 has to be missing from the keys collected below.
    bt.add(99, 1, "gone");
    bt.load(file);
    EXPECT_EQ(times(bt, 7), (std::vector<int32_t>{100, 200, 300, 300, 500}));
    EXPECT_EQ(bt.list(7)[2].date, "2024-01-03");
    EXPECT_EQ(bt.list(7)[3].date, "later");
    EXPECT_EQ(bt.list(9), (std::vector<BestTimes::Entry>{{77, ""}}));
    EXPECT_EQ(bt.list(10), (std::vector<BestTimes::Entry>{{88, ""}}));
    EXPECT_EQ(bt.list(15), (std::vector<BestTimes::Entry>{{66, "2025-12-31"}}));
    // The date is cut after 15 characters; for keys 15 and 17 it already ends at the blank or the
    // tab.
    EXPECT_EQ(bt.list(16), (std::vector<BestTimes::Entry>{{5, "abcdefghijklmno"}}));
    EXPECT_EQ(bt.list(17), (std::vector<BestTimes::Entry>{{6, "a"}}));
    std::vector<int32_t> keys;
    for (const auto& [key, list] : bt.table()) keys.push_back(key);
    // 11 (2^31) would have wrapped into a negative time; 4294967307 into key 11.
    EXPECT_EQ(keys, (std::vector<int32_t>{7, 9, 10, 15, 16, 17}));
}

TEST(BestTimes, MissingFileLoadsEmpty) {
    TempDir dir;
    BestTimes bt;
    bt.add(1, 5, "");
    bt.load(dir / "none.txt");
    EXPECT_TRUE(bt.table().empty());
}

TEST(BestTimes, APlantedFifoLoadsEmptyAtOnce) {
    TempDir dir;
    const auto file = dir / "best-times.txt";
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    std::string said;
    // &said comes back as c, so the lambda needs no capture. It assigns, so said holds the last
    // line reported.
    const ReadLog log{[](void* c, const std::string& line) { *static_cast<std::string*>(c) = line; }, &said};
    BestTimes t;
    t.add(0, 100, "");
    t.load(file, log);  // a blocking open would wait here for a writer
    EXPECT_TRUE(t.table().empty());
    EXPECT_EQ(said, "Skipped " + file.string() + ": not a regular file");
}

TEST(BestTimes, SaveAndLoadRoundTrip) {
    TempDir dir;
    // The two folders do not exist yet, so save has to make them.
    const auto file = dir / "versions/korvane/best-times.txt";
    BestTimes bt;
    // Keys are added out of order and written in ascending order; the two ties under key 0 keep
    // the order in which they were added.
    bt.add(16, 4000, "2024-02-29");
    bt.add(0, 900, "");
    bt.add(0, 900, "2023-01-01");
    bt.add(255, 1, "1999-12-31");
    ASSERT_TRUE(bt.save(file));
    EXPECT_EQ(testing::read_file(file), "0=900,\n0=900,2023-01-01\n16=4000,2024-02-29\n255=1,1999-12-31\n");
    BestTimes back;
    back.load(file);
    EXPECT_EQ(back.table(), bt.table());
    ASSERT_TRUE(BestTimes{}.save(file));
    EXPECT_EQ(testing::read_file(file), "");
}

TEST(BestTimes, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    testing::write_file(dir / "blocker", "x");
    BestTimes bt;
    bt.add(1, 2, "");
    // blocker is a regular file, so nothing can be created beneath it and save has to return
    // false.
    EXPECT_FALSE(bt.save(dir / "blocker/best-times.txt"));
    EXPECT_EQ(testing::read_file(dir / "blocker"), "x");
}

}  // namespace
}  // namespace korvane
