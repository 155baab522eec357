/*
 * Pins the text rules of the mnemonic table, the alias map and the hint parser by comparing
 * literal inputs with exact outputs, including error messages. Most inputs sit just on either side
 * of a rule, such as a suffix of the wrong length or two aliases that collide once normalised.
 */
#include <gtest/gtest.h>

#include "analysis/normalize.hpp"
#include "foundation/error.hpp"

using namespace revazuv;

// NET_GROSSX has ten bytes, one more than the longest key, and so comes back unchanged. The
// Arabic-Indic digits take two bytes each: eight bytes follow the underscore, so they are no
// four-byte suffix.
TEST(CanonicalMnemonic, Table) {
    struct Case {
        const char* raw;
        const char* want;
    } cases[] = {
        {"", ""},
        {" \t ", ""},
        {"_2019", ""},
        {" gr_2019 ", "GR"},
        {"Gr", "GR"},
        {"k", "PERM"},
        {"ild", "RT"},
        {"net_gross", "NTG"},
        {"PHI_E_2019", "PHIE"},
        {"Caliper_2019", "Caliper"},
        {"caliper", "caliper"},
        {"GR_19", "GR_19"},
        {"GR_2019x", "GR_2019x"},
        {"PHI_2019_X", "PHI_2019_X"},
        {"GR_2019_2020", "GR_2019"},
        {"GR_\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3", "GR_\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3"},  // Arabic-Indic digits
        {"\xc2\xa0vclay\xe3\x80\x80", "VSH"},                                            // NBSP, ideographic space
        {"NET_GROSSX", "NET_GROSSX"},
        {"dtco_1999", "DT"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize::canonical_mnemonic(c.raw), c.want) << "raw=" << c.raw;
}

TEST(NameMap, StoresNormalisedAliasesAndListsSorted) {
    // Only the alias is normalised. " Gamma " keeps its spaces, hence the double space after its
    // arrow in the listing below.
    const NameMap m = NameMap::from_pairs({{"  GR  ", " Gamma "}, {"rhob", "Density"}, {"Ac", "DT"}});
    EXPECT_EQ(m.get("Gr\t"), " Gamma ");
    EXPECT_EQ(m.get("RHOB"), "Density");
    // DT is present only as a canonical name, and lookups do not run from canonical name to alias.
    EXPECT_EQ(m.get("dt"), std::nullopt);
    const std::vector<NameMap::Pair> want{{"ac", "DT"}, {"gr", " Gamma "}, {"rhob", "Density"}};
    EXPECT_EQ(m.pairs(), want);
    EXPECT_EQ(m.to_string(), "ac -> DT, gr ->  Gamma , rhob -> Density");
    EXPECT_EQ(NameMap().to_string(), "(no aliases)");
}

TEST(NameMap, LaterCollidingAliasWins) {
    // "GR", " gr" and "gR " normalise to the same alias: the last pair given decides.
    const NameMap a = NameMap::from_pairs({{"GR", "first"}, {" gr", "second"}, {"gR ", "third"}});
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.get("gr"), "third");
    // The same three pairs reversed: the winner changes with the input order, not with the
    // spelling.
    const NameMap b = NameMap::from_pairs({{"gR ", "third"}, {" gr", "second"}, {"GR", "first"}});
    EXPECT_EQ(b.get("gr"), "first");
}

TEST(StratHints, PushSpecParses) {
    StratHints h;
    h.push_spec("Top A<Top B");
    h.push_spec("  Top A > Top B \t");
    h.push_spec("A<B<C");
    h.push_spec("A > B < C");
    // The last two hints show that signs after the splitting one stay inside a name, and that '<'
    // splits even when a '>' comes before it.
    const std::vector<StratHints::Pair> want{{"Top A", "Top B"}, {"Top B", "Top A"}, {"A", "B<C"}, {"A > B", "C"}};
    EXPECT_EQ(h.pairs(), want);
    EXPECT_EQ(h.to_string(), "Top A < Top B, Top B < Top A, A < B<C, A > B < C");
    EXPECT_EQ(StratHints().to_string(), "(no hints)");
}

TEST(StratHints, PushSpecErrorsLeaveListUnchanged) {
    struct Case {
        const char* spec;
        const char* message;
    } cases[] = {
        {"A-B", "parse error: strat hint 'A-B' must contain '<' (above) or '>' (below)"},
        {"", "parse error: strat hint '' must contain '<' (above) or '>' (below)"},
        {"   < B", "parse error: strat hint '   < B' has an empty side"},
        {"A >  ", "parse error: strat hint 'A >  ' has an empty side"},
    };
    for (const auto& c : cases) {
        StratHints h;
        // A hint already in the list lets the size check at the end show that a failed parse
        // neither adds nor removes anything.
        h.push("X", "Y");
        try {
            h.push_spec(c.spec);
            ADD_FAILURE() << "no error for " << c.spec;
        } catch (const GeoError& e) {
            EXPECT_EQ(e.kind(), GeoKind::Parse);
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(h.size(), 1u);
    }
}
