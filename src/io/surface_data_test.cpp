/*
 * Checks that a matching shape is accepted with its geometry kept, and that a wrong one throws
 * with both shapes in the text.
 */
#include "io/surface_data.hpp"

#include <gtest/gtest.h>

#include "foundation/error.hpp"

namespace revazuv {
namespace {

TEST(SurfaceData, MakeChecksTheShape) {
    Lattice g{0, 0, 1, 1, 2, 3, 0, false};
    SurfaceData ok = SurfaceData::make(g, Array2D<double>(2, 3, 1.0));
    EXPECT_EQ(ok.geometry, g);
    EXPECT_EQ(ok.values.size(), 6u);
    EXPECT_TRUE(ok.attributes.empty());

    try {
        // Also six values, so a check of the count alone would pass.
        SurfaceData::make(g, Array2D<double>(3, 2, 1.0));
        FAIL() << "no error";
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
        EXPECT_STREQ(e.what(), "geometry mismatch: surface values shape (3, 2) != grid (ncol=2, nrow=3)");
    }
}

}  // namespace
}  // namespace revazuv
