// Sorted runs of list entries: what goes in comes out merged by key, runs in
// the order they were made, whichever ranges the merge is cut into.
#include "index/IndexerRuns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

using Merged = std::map<uint64_t, std::vector<uint64_t>>;

// Runs of random ascending keys, each written in several parts; the merge
// expected of them.
Merged MakeRuns(ListRuns& runs, int count, size_t keysPerRun) {
    std::mt19937_64 random(7);
    Merged expected;
    for (int r = 0; r < count; ++r) {
        runs.BeginRun();
        uint64_t key = 0;
        ListRuns::Part part(0);
        for (size_t k = 0; k < keysPerRun; ++k) {
            if (k % 997 == 996) {  // a new part goes on after the last key
                runs.Append(part);
                part = ListRuns::Part(key);
            }
            key += 1 + random() % (r == 1 ? 3 : 50);
            std::vector<uint64_t> values(random() % 6);
            for (uint64_t& v : values) v = random() % 5 == 0 ? (uint64_t(1) << 40) + random() % 9 : random() % 1000;
            part.Add(key, values.data(), values.size());
            auto& all = expected[key];
            all.insert(all.end(), values.begin(), values.end());
        }
        runs.Append(part);
        EXPECT_TRUE(runs.EndRun());
    }
    return expected;
}

Merged MergeInRanges(const ListRuns& runs, size_t parts) {
    Merged got;
    const std::vector<uint64_t> bounds = runs.Bounds(parts);
    for (size_t i = 0; i < bounds.size(); ++i) {
        const uint64_t to = i + 1 < bounds.size() ? bounds[i + 1] : ListRuns::kEnd;
        uint64_t last = 0;
        EXPECT_TRUE(runs.Merge(bounds[i], to, [&](uint64_t key, const std::vector<uint64_t>& values) {
            EXPECT_GE(key, bounds[i]);
            if (to != ListRuns::kEnd) {
                EXPECT_LT(key, to);
            }
            EXPECT_GT(key, last);  // ascending, each key once
            last = key;
            EXPECT_EQ(got.count(key), 0u);
            got[key] = values;
            return true;
        }));
    }
    return got;
}

TEST(ListRunsTest, MergeGivesEveryKeyOnceWithItsValuesInRunOrder) {
    ListRuns runs;
    ASSERT_TRUE(runs.Ok());
    const Merged expected = MakeRuns(runs, 3, 40000);
    EXPECT_EQ(runs.Count(), 3u);
    for (size_t parts : {1, 2, 7, 64}) {
        if (parts > 1) {
            EXPECT_GT(runs.Bounds(parts).size(), 1u) << "the runs are long enough to be cut";
        }
        EXPECT_EQ(MergeInRanges(runs, parts), expected) << parts << " ranges";
    }
}

TEST(ListRunsTest, TakeFailingStopsTheMerge) {
    ListRuns runs;
    MakeRuns(runs, 2, 100);
    int taken = 0;
    EXPECT_FALSE(runs.Merge(0, ListRuns::kEnd, [&](uint64_t, const std::vector<uint64_t>&) { return ++taken < 5; }));
    EXPECT_EQ(taken, 5);
}

TEST(ListRunsTest, KeysOutOfOrderSpoilTheRuns) {
    ListRuns runs;
    runs.BeginRun();
    ListRuns::Part part(0);
    const uint64_t one = 1;
    part.Add(10, &one, 1);
    part.Add(10, &one, 1);
    runs.Append(part);
    EXPECT_FALSE(runs.EndRun());
    ListRuns chained;
    chained.BeginRun();
    ListRuns::Part first(0), second(5);  // second does not go on after 10
    first.Add(10, &one, 1);
    second.Add(20, &one, 1);
    chained.Append(first);
    chained.Append(second);
    EXPECT_FALSE(chained.EndRun());
}

TEST(ListRunsTest, NoRunsMergeToNothing) {
    ListRuns runs;
    runs.BeginRun();
    EXPECT_TRUE(runs.EndRun());
    EXPECT_EQ(runs.Count(), 0u);
    EXPECT_TRUE(runs.Merge(0, ListRuns::kEnd, [](uint64_t, const std::vector<uint64_t>&) {
        ADD_FAILURE() << "no key";
        return true;
    }));
}

// The scratch file's bytes as they lie on the disk.
std::vector<unsigned char> RawFile(const ListRuns& runs) {
    std::vector<unsigned char> bytes(size_t(runs.Bytes()));
    EXPECT_EQ(::pread(runs.FdForTesting(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    return bytes;
}

// Keys 1, 2, 3... each with the one value 42: in the clear every entry is
// the varints 01 01 54 (key delta, count, zigzag value delta).
void WriteFortyTwos(ListRuns& runs, uint64_t keys) {
    runs.BeginRun();
    ListRuns::Part part(0);
    const uint64_t value = 42;
    for (uint64_t key = 1; key <= keys; ++key) part.Add(key, &value, 1);
    runs.Append(part);
    EXPECT_TRUE(runs.EndRun());
}

TEST(ListRunsTest, TheFileOnDiskIsNotThePlainEncoding) {
    ListRuns runs;
    ASSERT_TRUE(runs.Ok());
    WriteFortyTwos(runs, 5000);
    const std::vector<unsigned char> raw = RawFile(runs);
    ASSERT_EQ(raw.size(), 15000u);
    const unsigned char plain[] = {1, 1, 84, 1, 1, 84, 1, 1, 84};
    EXPECT_EQ(std::search(raw.begin(), raw.end(), std::begin(plain), std::end(plain)), raw.end());
    // What reads it back deciphers it.
    uint64_t next = 1;
    EXPECT_TRUE(runs.Merge(0, ListRuns::kEnd, [&](uint64_t key, const std::vector<uint64_t>& values) {
        EXPECT_EQ(key, next++);
        EXPECT_EQ(values, std::vector<uint64_t>{42});
        return true;
    }));
    EXPECT_EQ(next, 5001u);
}

TEST(ListRunsTest, EachFileHasAKeyOfItsOwn) {
    ListRuns first, second;
    WriteFortyTwos(first, 2000);
    WriteFortyTwos(second, 2000);
    const std::vector<unsigned char> a = RawFile(first), b = RawFile(second);
    ASSERT_EQ(a.size(), b.size());
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
    EXPECT_LT(same, a.size() / 64) << "equal input, unrelated bytes";
}

// Parts of odd sizes put the cipher's 1 KiB blocks' edges anywhere within
// entries, and the merge's reads start at marks inside blocks.
TEST(ListRunsTest, PartsOfOddSizesReadBackAcrossCipherBlocks) {
    ListRuns runs;
    ASSERT_TRUE(runs.Ok());
    std::mt19937_64 random(11);
    Merged expected;
    const size_t partKeys[] = {1, 3, 341, 342, 343, 1023, 1, 5000, 77, 90001};
    for (int r = 0; r < 3; ++r) {
        runs.BeginRun();
        uint64_t key = 0;
        for (size_t n : partKeys) {
            ListRuns::Part part(key);
            for (size_t k = 0; k < n; ++k) {
                key += 1 + random() % 40;
                std::vector<uint64_t> values(random() % 4);
                for (uint64_t& v : values) v = random() % 3 == 0 ? random() >> 24 : random() % 300;
                part.Add(key, values.data(), values.size());
                auto& all = expected[key];
                all.insert(all.end(), values.begin(), values.end());
            }
            runs.Append(part);
        }
        ASSERT_TRUE(runs.EndRun());
    }
    EXPECT_NE(runs.Bytes() % 1024, 0u);
    for (size_t parts : {1, 5, 33, 200}) EXPECT_EQ(MergeInRanges(runs, parts), expected) << parts << " ranges";
}

}  // namespace
