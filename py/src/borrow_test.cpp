/*
 * Checks the borrow flag and its guards on two levels. The first tests take borrows directly,
 * where a clash shows as an empty guard; the last one goes through the borrow functions, where the
 * same clash arrives as a Python RuntimeError with a fixed text.
 */
#include "borrow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "binding_test_support.hpp"
#include "convert.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::raised;
using embedded::RaisedError;

TEST(BorrowFlag, SharedBorrowsCoexistAndBlockExclusive) {
    BorrowFlag flag;
    auto a = SharedBorrow::try_take(flag);
    auto b = SharedBorrow::try_take(flag);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(flag.shared_count(), 2);
    // The failed take gives an empty temporary, whose destructor releases nothing, so the count
    // stays at 2.
    EXPECT_FALSE(ExclusiveBorrow::try_take(flag));
    a.release();
    // One remaining reader is enough to block: an exclusive take needs the state to be exactly 0.
    EXPECT_FALSE(ExclusiveBorrow::try_take(flag));
    b.release();
    EXPECT_EQ(flag.shared_count(), 0);
    auto x = ExclusiveBorrow::try_take(flag);
    ASSERT_TRUE(x);
    EXPECT_TRUE(flag.is_exclusive());
    EXPECT_FALSE(SharedBorrow::try_take(flag));
    EXPECT_FALSE(ExclusiveBorrow::try_take(flag));
}

TEST(BorrowFlag, GuardsReleaseOnceWhenMovedOrDestroyed) {
    BorrowFlag flag;
    {
        auto a = ExclusiveBorrow::try_take(flag);
        ExclusiveBorrow b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        ExclusiveBorrow c;
        // After this second move only c holds the borrow, so the end of the block must release it
        // once, not three times.
        c = std::move(b);
        EXPECT_TRUE(flag.is_exclusive());
    }
    EXPECT_FALSE(flag.is_exclusive());
    // This guard is a temporary that ends with the statement, leaving the flag free for the next
    // take.
    EXPECT_TRUE(SharedBorrow::try_take(flag));
    // A failed take leaves the flag as it was.
    auto s = SharedBorrow::try_take(flag);
    EXPECT_FALSE(ExclusiveBorrow::try_take(flag));
    EXPECT_EQ(flag.shared_count(), 1);
}

TEST(BorrowFlag, ACopiedObjectStartsUnborrowed) {
    BorrowFlag flag;
    auto x = ExclusiveBorrow::try_take(flag);
    BorrowFlag copy = flag;
    // The copy has its own state, at 0, while x still holds the original.
    EXPECT_FALSE(copy.is_exclusive());
    EXPECT_TRUE(ExclusiveBorrow::try_take(copy));
}

TEST(BorrowFlag, ExclusiveHoldersNeverOverlapAcrossThreads) {
    BorrowFlag flag;
    std::atomic<int> writers{0};
    std::atomic<int> readers{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20000; ++k) {
                // Every third attempt is exclusive, shifted by thread: at k = 0 threads 0 and 3
                // try to write while 1 and 2 try to read.
                if ((k + t) % 3 == 0) {
                    if (auto g = ExclusiveBorrow::try_take(flag)) {
                        // fetch_add returns the count before the addition, so anything but 0 means
                        // a second writer.
                        if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
                        // Counted down while the guard is still held; after its release the next
                        // holder could see a stale count.
                        writers.fetch_sub(1);
                    }
                } else if (auto g = SharedBorrow::try_take(flag)) {
                    readers.fetch_add(1);
                    // Other readers are allowed here, so only writers count as an overlap.
                    if (writers.load() != 0) overlap = true;
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    // A count other than 0 would mean that some guard released twice or not at all.
    EXPECT_EQ(flag.shared_count(), 0);
    EXPECT_FALSE(flag.is_exclusive());
}

TEST(Borrow, ConflictsRaiseByWhoseObjectItIs) {
    embedded::revazuv_module();
    BorrowFlag shared_flag;
    BorrowFlag exclusive_flag;
    auto s = SharedBorrow::try_take(shared_flag);
    auto x = ExclusiveBorrow::try_take(exclusive_flag);

    EXPECT_EQ(raised([&] { borrow_self(exclusive_flag); }), (RaisedError{"RuntimeError", "Already mutably borrowed"}));
    EXPECT_EQ(raised([&] { borrow_self_mut(shared_flag); }), (RaisedError{"RuntimeError", "Already borrowed"}));
    EXPECT_EQ(raised([&] { borrow_project(exclusive_flag); }),
              (RaisedError{"RuntimeError", "Already mutably borrowed"}));
    EXPECT_EQ(raised([&] { borrow_project_mut(shared_flag); }), (RaisedError{"RuntimeError", "Already borrowed"}));
    EXPECT_EQ(raised([&] { borrow_arg(exclusive_flag); }), (RaisedError{"RuntimeError", "Already mutably borrowed"}));
    // No conflict: the guards are handed out and given back.
    {
        auto a = borrow_self(shared_flag);
        auto b = borrow_project(shared_flag);
        // The guard s from above plus a and b make three.
        EXPECT_EQ(shared_flag.shared_count(), 3);
    }
    EXPECT_EQ(shared_flag.shared_count(), 1);
}

}  // namespace
}  // namespace revazuv::py_bind
