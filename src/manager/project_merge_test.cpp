/*
 * Runs GeoData::merge on project files written to a temporary directory. The fixture saves the
 * first input, a test saves a second one or names a missing path, and the result is checked by
 * listing its sections or reopening it. The refused merges must also leave no destination file
 * behind.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager/project.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::ElementsAre;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Surface flat_surface(double value) {
    return Surface::make(Lattice{0, 0, 10, 10, 3, 2, 0, false}, Array2D<double>(3, 2, value));
}

class ProjectMerge : public ::testing::Test {
protected:
    // a: surface "top", model "shared" and model "only_a"; feet, named "A".
    void SetUp() override {
        GeoData a(Unit::Feet);
        a.set_display_name("A");
        a.insert_surface("top", flat_surface(1));
        a.put_model_section("shared", {}, 1, {'a'});
        a.put_model_section("only_a", {}, 1, {'x'});
        a.save(path_a);
    }
    std::string save(GeoData& p, const std::string& name) const {
        const std::string path = dir.path(name);
        p.save(path);
        return path;
    }
    // Declared before the two paths because members are initialised in declaration order and both
    // initialisers call dir.path.
    test_support::TempDir dir;
    std::string path_a = dir.path("a.oproj");
    std::string dst = dir.path("dst.oproj");
};

TEST_F(ProjectMerge, LaterSectionsOfOneKindAndNameReplaceEarlierOnes) {
    GeoData b(Unit::Metres);
    b.insert_surface("top", flat_surface(2));
    b.put_model_section("shared", {}, 2, {'b'});
    GeoData::merge(path_a, save(b, "b.oproj"), dst);

    // A replaced section takes the later file's position: of a's sections only "only_a" survives
    // in place, then b's "top" and "shared" follow.
    EXPECT_EQ(GeoData::inspect(dst).elements, (Pairs{{"model", "only_a"}, {"surface", "top"}, {"model", "shared"}}));
    const GeoData merged = GeoData::open(dst);
    EXPECT_EQ(merged.unit(), Unit::Feet);  // a's manifest
    EXPECT_EQ(merged.display_name(), "A");
    EXPECT_EQ(merged.surface("top")->values(0, 0), 2);
    EXPECT_EQ(merged.model_section("shared"), (std::pair<std::uint32_t, Bytes>{2, {'b'}}));

    // A file merged with itself is a plain copy of its sections.
    GeoData::merge(path_a, path_a, dst);
    EXPECT_EQ(GeoData::inspect(dst).elements, GeoData::inspect(path_a).elements);
}

TEST_F(ProjectMerge, OneNameUnderTwoKindsIsRefusedAndNothingIsWritten) {
    GeoData b(Unit::Metres);
    b.put_model_section("top", {}, 1, {'m'});
    const std::string path_b = save(b, "b.oproj");
    // The name check meets a's surface "top" first, so the message names 'surface' before 'model'.
    // It throws before the container merge starts, which is why dst does not exist.
    EXPECT_EQ(catch_geo([&] { GeoData::merge(path_a, path_b, dst); }).text(),
              "parse error: merge: sections of kinds 'surface' and 'model' share the name 'top'; a project file "
              "holds each name once");
    EXPECT_FALSE(std::filesystem::exists(dst));

    // Sections of the same kind and name replace each other: no clash.
    GeoData c(Unit::Metres);
    c.insert_surface("top", flat_surface(3));
    c.put_model_section("only_a", {}, 5, {'c'});
    EXPECT_NO_THROW(GeoData::merge(path_a, save(c, "c.oproj"), dst));
    EXPECT_EQ(GeoData::open(dst).model_section("only_a")->first, 5u);
}

TEST_F(ProjectMerge, ContainerErrorsPassThrough) {
    // The name check opens both inputs before anything is written, so the missing second file
    // fails there as a Tools error.
    const GeoError e = catch_geo([&] { GeoData::merge(path_a, dir.path("missing.oproj"), dst); });
    EXPECT_EQ(e.kind(), GeoKind::Tools);
    EXPECT_FALSE(std::filesystem::exists(dst));
}

}  // namespace
}  // namespace revazuv
