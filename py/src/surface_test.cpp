/*
 * Checks how C++ code outside the Surface class reaches a Python Surface: by borrowing it in a
 * callback, by copying it out, or by a try form that declines other types. A small ramp surface is
 * wrapped, passed through these calls, and compared with known values. Python snippets run through
 * eval, with the object placed in a scope dict, so both sides act on the same surface.
 */
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "surface_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::raised;
using embedded::RaisedError;

class PySurfaceSeamTest : public embedded::ModuleTest {};

// Three columns by two rows holding 0 to 5 in storage order, so the sum is 0+1+2+3+4+5 = 15.
Surface ramp() {
    const Lattice lattice{0, 0, 1, 1, 3, 2, 0, false};
    Array2D<double> values(3, 2);
    for (std::size_t k = 0; k < values.size(); ++k) values.data()[k] = static_cast<double>(k);
    return Surface::make(lattice, std::move(values));
}

TEST_F(PySurfaceSeamTest, OwnedSurfacesReachOtherFamiliesInPlace) {
    py::object s = wrap_surface(ramp(), std::string("top"));
    EXPECT_TRUE(is_surface(s));
    EXPECT_FALSE(is_surface(py::int_(1)));

    std::optional<std::string> label;
    double sum = 0;
    EXPECT_TRUE(try_with_surface(s, label, [&](const Surface& core) { sum = core.stats().sum; }));
    EXPECT_EQ(label, std::optional<std::string>("top"));
    EXPECT_EQ(sum, 15.0);

    // A copy is independent of the object it came from.
    Surface copy = surface_arg(s, "value");
    EXPECT_EQ(copy, ramp());
    py::dict scope;
    scope["s"] = s;
    eval("s.set_attr('lane', s + 1)", scope);
    // The lane was added to the Python object after the copy was taken, so the copy must have none
    // while the object shows one.
    EXPECT_TRUE(copy.attributes.empty());
    with_surface_arg(s, "surface", [](const Surface& core) { EXPECT_EQ(core.attr_names().size(), 1u); });
}

TEST_F(PySurfaceSeamTest, ArgumentsOfAnotherKindAreRefused) {
    // Preset so that a refused argument can be seen to leave the label alone.
    std::optional<std::string> label("unchanged");
    bool ran = false;
    EXPECT_FALSE(try_with_surface(py::str("top"), label, [&](const Surface&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(label, std::optional<std::string>("unchanged"));
    EXPECT_EQ(raised([] { surface_arg(py::float_(1.0), "value"); }),
              (RaisedError{"TypeError", "argument 'value': expected Surface, got float"}));
    EXPECT_EQ(raised([] { with_surface_arg(py::none(), "surface", [](const Surface&) {}); }),
              (RaisedError{"TypeError", "argument 'surface': expected Surface, got NoneType"}));
}

TEST_F(PySurfaceSeamTest, UnnamedSurfacesGiveNoLabel) {
    py::object s = wrap_surface(ramp(), std::nullopt);
    // Starts with a value, so the check proves that an unnamed surface clears the label instead of
    // leaving it.
    std::optional<std::string> label("old");
    EXPECT_TRUE(try_with_surface(s, label, [](const Surface&) {}));
    EXPECT_FALSE(label.has_value());
    py::dict scope;
    scope["s"] = s;
    EXPECT_EQ(py::str(eval("(s.name, repr(s), s.history())", scope)).cast<std::string>(),
              "(None, 'Surface(ncol=3, nrow=2)', ['surface.new'])");
}

}  // namespace
}  // namespace revazuv::py_bind
