/*
 * Writes small well-tops files into a temporary directory and checks what petrel_tops::load makes
 * of them. One test mixes usable picks with lines that must be skipped and compares the survivors
 * in file order. The other covers input without a matching end marker and a path that cannot be
 * read.
 */
#include "io/petrel_tops.hpp"

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/files.hpp"

using namespace revazuv;

TEST(PetrelTops, BodyTokensAndMissingValues) {
    test_support::TempDir dir;
    // The end marker is matched after trimming and without regard to case, so the indented
    // lower-case line still opens the body. -999.0000001 lies 1e-7 from the missing marker and is
    // dropped, while -998.99 is 0.01 away and stays.
    auto path = dir.write("w.tops",
                          "# Petrel well tops\n"
                          "VERSION 2\n"
                          "BEGIN HEADER\n"
                          "X\nY\nZ\nTWT\nTWT auto\nMD\nTVD\nType\nSurface\nWell\n"
                          "  end header  \r\n"
                          "1 2 3 4 5 6 1500.5 8 Horizon TopA W-1\n"
                          "\n"
                          "# a comment 1 2 3 4 5 6 7 8 9 10 11\n"
                          "1 2 3 4 5 6 1600 8 Horizon \"Top B\" \"W 2\" extra tokens\n"
                          "1 2 3 4 5 6 -999 8 Horizon Missing W-1\n"
                          "1 2 3 4 5 6 -999.0000001 8 Horizon Missing W-1\n"
                          "1 2 3 4 5 6 -998.99 8 Horizon Shallow W-1\n"
                          "1 2 3 4 5 6 nan 8 Horizon NaN W-1\n"
                          "1 2 3 4 5 6 inf 8 Horizon Inf W-1\n"
                          "1 2 3 4 5 6 abc 8 Horizon Word W-1\n"
                          "1 2 3 4 5 6 1700 8 Horizon TooShort\n"
                          "1 \"\" 3 4 5 6 7 1800 Fault Shifted W-1 W-9\n"
                          "1\t2 3 4 5 6 1900 8 Other Caf\xE9 W-1\n");
    auto picks = petrel_tops::load(path);
    // Fatal on mismatch, because expect indexes picks without a bounds check.
    ASSERT_EQ(picks.size(), 5u);
    auto expect = [&](std::size_t k, const char* well, const char* name, const char* kind, double md) {
        EXPECT_EQ(picks[k].well, well) << k;
        EXPECT_EQ(picks[k].name, name) << k;
        EXPECT_EQ(picks[k].kind, kind) << k;
        EXPECT_EQ(picks[k].md, md) << k;
    };
    expect(0, "W-1", "TopA", "Horizon", 1500.5);
    expect(1, "W 2", "Top B", "Horizon", 1600);
    expect(2, "W-1", "Shallow", "Horizon", -998.99);
    // An empty quoted field makes no token, so the later ones move forward.
    expect(3, "W-9", "W-1", "Shifted", 1800);
    // The single input byte E9 comes back as two UTF-8 bytes.
    expect(4, "W-1", "Caf\xC3\xA9", "Other", 1900);
}

TEST(PetrelTops, NothingBeforeEndHeader) {
    test_support::TempDir dir;
    EXPECT_TRUE(petrel_tops::load(dir.write("a.tops", "1 2 3 4 5 6 1500 8 Horizon TopA W-1\n")).empty());
    // The whole line must match, so the extra S leaves the header open.
    EXPECT_TRUE(petrel_tops::load(dir.write("b.tops", "END HEADERS\n1 2 3 4 5 6 1500 8 Horizon TopA W-1\n")).empty());
    EXPECT_TRUE(petrel_tops::load(dir.write("c.tops", "")).empty());
    try {
        petrel_tops::load(dir.path("missing.tops"));
        FAIL();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Io);
    }
}
