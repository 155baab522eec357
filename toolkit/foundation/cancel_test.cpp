/*
 * Drives cooperative cancellation with a poll that counts its own calls and asks for cancellation
 * once the count reaches a threshold, so the tests can see both when check() throws and how often
 * it polled.
 */
#include "toolkit/foundation/cancel.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace cancel = revazuv::cancel;

namespace {

struct Counter {
    int calls = 0;
    int cancel_at = 3;
};

bool count_poll(void* ctx) {
    auto* c = static_cast<Counter*>(ctx);
    return ++c->calls >= c->cancel_at;
}

}  // namespace

TEST(Cancel, WithoutAScopeCheckNeverThrows) {
    for (int k = 0; k < 1000; ++k) EXPECT_NO_THROW(cancel::check());
}

TEST(Cancel, ThePollDecidesAndTheScopeStaysCancelled) {
    Counter c;
    // A zero interval lets each check poll: counts 1 and 2 stay below cancel_at = 3, and the third
    // check throws.
    cancel::Scope scope(&count_poll, &c, std::chrono::milliseconds(0));
    EXPECT_NO_THROW(cancel::check());
    EXPECT_NO_THROW(cancel::check());
    EXPECT_THROW(cancel::check(), cancel::Cancelled);
    EXPECT_TRUE(scope.cancelled());
    const int calls = c.calls;
    EXPECT_THROW(cancel::check(), cancel::Cancelled);
    EXPECT_EQ(c.calls, calls);  // no more polls once cancelled
}

TEST(Cancel, PollsAtMostEveryInterval) {
    Counter c;
    c.cancel_at = 1000000;
    cancel::Scope scope(&count_poll, &c, std::chrono::hours(1));
    for (int k = 0; k < 10000; ++k) cancel::check();
    EXPECT_EQ(c.calls, 0);
}

TEST(Cancel, ScopesNestAndRestore) {
    Counter outer, inner;
    outer.cancel_at = 1000000;
    cancel::Scope a(&count_poll, &outer, std::chrono::milliseconds(0));
    {
        cancel::Scope b(&count_poll, &inner, std::chrono::milliseconds(0));
        inner.cancel_at = 1;
        EXPECT_THROW(cancel::check(), cancel::Cancelled);
        // The outer poll is not consulted while the inner scope lives; its first call comes after
        // the block.
        EXPECT_EQ(outer.calls, 0);
    }
    EXPECT_NO_THROW(cancel::check());
    EXPECT_EQ(outer.calls, 1);
}
