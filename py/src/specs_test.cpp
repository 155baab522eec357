/*
 * Runs Python expressions in an embedded interpreter and checks what extract_ingest and
 * extract_cut hand to C++. Each test covers a filled object, the empty or None case, and the exact
 * TypeError text for a wrong type.
 */
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "bindings.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::raised;
using embedded::RaisedError;

class PySpecsTest : public embedded::ModuleTest {};

TEST_F(PySpecsTest, IngestSpecIsCopiedOutWhole) {
    // Mixes both hint forms and untidy spellings: ' Gamma ' must be found as "GAMMA", and 'Feet'
    // must parse while its label stays unchanged.
    py::object spec = eval("r.IngestSpec(aliases={' Gamma ': 'GR'}, strat_hints=['A < B', ('C', 'D')], unit='Feet')");
    const IngestSettings s = extract_ingest(spec);
    EXPECT_EQ(s.aliases.get("GAMMA"), "GR");
    EXPECT_EQ(s.strat_hints.pairs(), (std::vector<StratHints::Pair>{{"A", "B"}, {"C", "D"}}));
    EXPECT_EQ(s.unit_label, "Feet");
    EXPECT_EQ(s.unit, Unit::Feet);
    const IngestSettings empty = extract_ingest(eval("r.IngestSpec()"));
    EXPECT_TRUE(empty.aliases.empty() && empty.strat_hints.empty());
    EXPECT_FALSE(empty.unit_label || empty.unit);
    EXPECT_EQ(raised([] { extract_ingest(eval("{'unit': 'm'}")); }),
              (RaisedError{"TypeError", "argument 'ingest': expected IngestSpec, got dict"}));
}

TEST_F(PySpecsTest, CutIsNoneOrNetSettings) {
    EXPECT_EQ(extract_cut(py::none()), std::nullopt);
    const auto cut = extract_cut(eval("r.NetSettings(sw_max=0.4)"));
    ASSERT_TRUE(cut);
    // Only sw_max was passed, so 0.08 and 0.5 come from the defaults in the constructor's
    // signature.
    EXPECT_EQ(*cut, (Cutoffs{0.08, 0.4, 0.5}));
    EXPECT_EQ(raised([] { extract_cut(eval("0.1")); }),
              (RaisedError{"TypeError", "argument 'cut': expected NetSettings or None, got float"}));
}

}  // namespace
}  // namespace revazuv::py_bind
