/*
 * Compares the exact lists returned by merge_strat_order with expected ones, for a table of small
 * inputs and one longer cycle. Ties and cycles fall back on first appearance, so moving a well or
 * a pick within a row can change the right answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/strat_order.hpp"

using namespace revazuv;
using strat_order::StratPick;

namespace {
using Wells = std::vector<std::vector<StratPick>>;
using Hints = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// In the row with equal and NaN depths the names are numbered B 0, A 1, C 2, D 3, and the only
// edges run from D to B and from D to A. C and D start ready, so C leaves first, then D, which
// frees B and A.
TEST(MergeStratOrder, Cases) {
    struct Case {
        const char* what;
        Wells wells;
        Hints hints;
        Names want;
    } cases[] = {
        {"no wells", {}, {{"A", "B"}}, {}},
        {"wells without picks", {{}, {}}, {{"A", "B"}}, {}},
        {"one well, all pairs", {{{1000, "A"}, {1100, "B"}, {1050, "C"}}}, {}, {"A", "C", "B"}},
        {"chain across wells", {{{1000, "A"}, {1200, "B"}}, {{900, "B"}, {950, "C"}}}, {}, {"A", "B", "C"}},
        {"equal and NaN MDs give no edge",
         {{{1000, "B"}, {1000, "A"}, {kNaN, "C"}, {900, "D"}}},
         {},
         {"C", "D", "B", "A"}},  // C is free and seen before D
        {"contradicting wells: first seen wins", {{{1, "X"}, {2, "Y"}}, {{1, "Y"}, {2, "X"}}}, {}, {"X", "Y"}},
        {"hint against data is skipped", {{{1, "A"}, {2, "B"}}}, {{"B", "A"}}, {"A", "B"}},
        {"hint against a chain across wells is skipped",
         {{{1, "A"}, {2, "M"}}, {{1, "M"}, {2, "B"}}},
         {{"B", "A"}},
         {"A", "M", "B"}},
        {"unordered pair without hint keeps first appearance", {{{1, "D"}}, {{1, "C"}}}, {}, {"D", "C"}},
        {"hint orders an unordered pair", {{{1, "D"}}, {{1, "C"}}}, {{"C", "D"}}, {"C", "D"}},
        {"unknown or self hints change nothing", {{{1, "D"}}, {{1, "C"}}}, {{"C", "Z"}, {"C", "C"}}, {"D", "C"}},
        {"contradicting hints both added, cycle broken by appearance",
         {{{1, "Q"}}, {{1, "P"}}},
         {{"P", "Q"}, {"Q", "P"}},
         {"Q", "P"}},
        {"repeated name in one well", {{{1, "A"}, {2, "B"}, {3, "A"}}}, {}, {"A", "B"}},
    };
    // A failed row prints its label, and the later rows still run.
    for (const auto& c : cases) EXPECT_EQ(strat_order::merge_strat_order(c.wells, c.hints), c.want) << c.what;
}

TEST(MergeStratOrder, CycleBreakThenContinuesWithReadyNames) {
    // X<Y<Z<X is a cycle; W sits below Z. After the cycle is broken at X (seen first),
    // Y becomes ready, then Z, then W.
    const Wells w{{{1, "X"}, {2, "Y"}}, {{1, "Y"}, {2, "Z"}}, {{1, "Z"}, {2, "X"}}, {{1, "Z"}, {2, "W"}}};
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(strat_order::merge_strat_order(w, {}), (Names{"X", "Y", "Z", "W"}));
}
