/*
 * Pins down the rules for assets and model sections by their results and their exact error texts.
 * The first tests feed names, envelopes and frames straight to the functions in project, mostly
 * from tables where a null or empty message marks an accepted input. Later ones take stored bytes
 * through asset_from_section and asset_section_payload, then run a GeoData through a sequence of
 * operations in which each step relies on the state left by the earlier ones. Message texts and
 * the order of the checks are therefore part of what a change has to keep.
 */
#include "manager/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager/project.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The keys are in ascending order with no white space, so this text passes the canonical check of
// validate_new_asset. Reordering or spacing it would make the accepted cases below fail.
constexpr const char* kEnvelope = R"({"asset_type":"seismic","codec":"raw","provider":"acme","schema_version":1})";

// Copies by length, not up to a NUL. A literal holding zero bytes must come in as a std::string
// built with its size, as the frame tests do.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(AssetName, GrammarTable) {
    const std::string shape = "invalid asset name '{}': expected '@asset/<collection>/<name>'";
    const std::string traversal = "invalid asset name '{}': empty and traversal path segments are forbidden";
    struct Case {
        std::string name;
        const std::string* message;  // null: valid
    };
    // The first broken rule picks the message: "@asset" has only 6 bytes and fails on shape, while
    // "@asset/" has the 7 bytes and the prefix and fails on its segments. "@asset/c/n." passes
    // because dots are refused only when they make up the whole segment. The explicit 12 keeps the
    // NUL and the "x" after it.
    const std::vector<Case> cases = {
        {"@asset/c/n", nullptr},
        {"@asset/c/n/more/deep", nullptr},
        {"@asset/c/n.", nullptr},
        {"@asset", &shape},
        {"asset/c/n", &shape},
        {"@asset/c\\n", &shape},
        {std::string("@asset/c/n\0x", 12), &shape},
        {"@asset/c/" + std::string(1016, 'n'), &shape},  // 1025 bytes
        {"@asset/", &traversal},
        {"@asset/c", &traversal},
        {"@asset//n", &traversal},
        {"@asset/c/", &traversal},
        {"@asset/c/..", &traversal},
        {"@asset/./n", &traversal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.message) {
            EXPECT_NO_THROW(project::validate_asset_name(c.name));
            continue;
        }
        auto e = catch_geo([&] { project::validate_asset_name(c.name); });
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        std::string expected = *c.message;
        expected.replace(expected.find("{}"), 2, c.name);
        EXPECT_EQ(e.detail(), expected);
    }
    // 1024 bytes is still a valid length.
    EXPECT_NO_THROW(project::validate_asset_name("@asset/c/" + std::string(1015, 'n')));
}

TEST(AssetEnvelope, RulesInOrder) {
    const std::string missing_int = "asset envelope missing positive integer 'schema_version'";
    const std::string range = "asset envelope schema_version is out of range";
    struct Case {
        std::string envelope;
        std::string message;  // empty: valid
    };
    // Some rows break several rules to fix the order asset_type, provider, codec, schema_version:
    // the row with only asset_type and provider must name codec. The spelling of the number counts
    // too. 1.0 and 1e0 equal 1 but are not written as integers, and -1 is not positive, so they
    // count as missing; 0, 4294967296 (one above the 32-bit maximum) and the 24-digit number are
    // integers out of range.
    const std::vector<Case> cases = {
        {"[1, 2]", "asset envelope must be a JSON object"},
        {R"({"codec":"raw","provider":"p","schema_version":1})", "asset envelope missing non-empty 'asset_type'"},
        {R"({"asset_type":"","codec":"raw","provider":"p","schema_version":1})",
         "asset envelope missing non-empty 'asset_type'"},
        {R"({"asset_type":7,"provider":"p"})", "asset envelope missing non-empty 'asset_type'"},
        {R"({"asset_type":"a","codec":"raw","schema_version":1})", "asset envelope missing non-empty 'provider'"},
        {R"({"asset_type":"a","provider":"p"})", "asset envelope missing non-empty 'codec'"},
        {R"({"asset_type":"a","codec":"c","provider":"p"})", missing_int},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":1.0})", missing_int},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":1e0})", missing_int},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":-1})", missing_int},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":"1"})", missing_int},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":0})", range},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":4294967296})", range},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":123456789012345678901234})", range},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":1e30})", missing_int},
        {R"({"asset_type":"a","codec":"c","provider":"p","schema_version":4294967295})", ""},
        {R"({ "zeta": [1, {"x": null}], "provider":"p", "codec":"c", "asset_type":"a", "schema_version":2 })", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.envelope);
        if (c.message.empty()) {
            EXPECT_EQ(project::validate_envelope(c.envelope), "a");
            continue;
        }
        auto e = catch_geo([&] { project::validate_envelope(c.envelope); });
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        EXPECT_EQ(e.detail(), c.message);
    }
    // Text that does not parse fails before any member rule. The last sample is well formed except
    // for the byte 0xff, which never occurs in UTF-8. The JSON library's own "[json.exception" tag
    // must not reach the message.
    for (std::string bad : {"", "{", "nope", "{\"a\":\"\xff\"}"}) {
        auto e = catch_geo([&] { project::validate_envelope(bad); });
        EXPECT_THAT(e.text(), StartsWith("parse error: invalid asset envelope JSON: ")) << bad;
        EXPECT_THAT(e.text(), Not(HasSubstr("[json.exception"))) << bad;
    }
}

TEST(AssetEnvelope, NewAssetsMustBeCanonical) {
    const std::string not_canonical = "asset envelope must be canonical compact UTF-8 JSON";
    struct Case {
        std::string kind;
        std::string envelope;
        std::uint32_t version;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"seismic", kEnvelope, 1, ""},
        // The version is checked before the envelope is looked at.
        {"seismic", "not json", 2, "cannot create asset frame v2; supported version is 1"},
        {"other", kEnvelope, 1, "asset kind 'other' disagrees with envelope asset_type 'seismic'"},
        {"seismic", R"({"provider":"acme","asset_type":"seismic","codec":"raw","schema_version":1})", 1, not_canonical},
        {"seismic", R"({"asset_type": "seismic","codec":"raw","provider":"acme","schema_version":1})", 1,
         not_canonical},
        {"seismic", R"({"asset_type":"seismic","codec":"raw","provider":"acme","schema_version":1} )", 1,
         not_canonical},
        // A repeated key keeps only its last value when written back.
        {"seismic", R"({"asset_type":"seismic","codec":"raw","codec":"raw","provider":"acme","schema_version":1})", 1,
         not_canonical},
        // Non-ASCII text is written as UTF-8, control characters as lower-case \u escapes.
        {"seismic",
         "{\"asset_type\":\"seismic\",\"codec\":\"raw\",\"note\":\"caf\xc3\xa9\\u001f\\n\","
         "\"provider\":\"acme\",\"schema_version\":1}",
         1, ""},
        {"seismic", R"({"asset_type":"seismic","codec":"raw","note":"caf\u00e9","provider":"acme","schema_version":1})",
         1, not_canonical},
        {"seismic", R"({"asset_type":"seismic","codec":"raw","note":"\u001F","provider":"acme","schema_version":1})", 1,
         not_canonical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.envelope);
        if (c.message.empty()) {
            EXPECT_NO_THROW(project::validate_new_asset(c.kind, c.envelope, c.version));
            continue;
        }
        auto e = catch_geo([&] { project::validate_new_asset(c.kind, c.envelope, c.version); });
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        EXPECT_EQ(e.detail(), c.message);
    }
}

// The keys are sorted and there is no white space, so depth alone makes validate_new_asset refuse
// this text. A walk that recursed once for each of the 200000 levels could exhaust the stack.
TEST(AssetEnvelope, DeepNestingIsRefusedWithoutRecursing) {
    std::string deep = R"({"asset_type":"a","codec":"c","provider":"p","schema_version":1,"z":)";
    deep += std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(project::validate_envelope(deep), "a");
    auto e = catch_geo([&] { project::validate_new_asset("a", deep, 1); });
    EXPECT_EQ(e.detail(), "asset envelope must be canonical compact UTF-8 JSON");
}

TEST(AssetFrame, EncodeDecode) {
    Bytes frame = project::encode_asset_payload("{}", bytes_of("DATA"));
    // The size 18 is 8 magic bytes, 4 length bytes, 2 of envelope and 4 of data. The length 2 is
    // stored as 02 00 00 00, lowest byte first; without the explicit size the string would stop at
    // the first zero.
    EXPECT_EQ(frame, bytes_of(std::string("OIOASSET\x02\0\0\0{}DATA", 18)));
    auto [env, data] = project::decode_asset_payload(frame);
    EXPECT_EQ(env, "{}");
    EXPECT_EQ(data, bytes_of("DATA"));

    // Twelve bytes are the smallest valid frame, a header with nothing after it. Decoding accepts
    // the empty envelope, since judging its content is left to validate_envelope.
    auto [e0, d0] = project::decode_asset_payload(bytes_of(std::string("OIOASSET\0\0\0\0", 12)));
    EXPECT_TRUE(e0.empty());
    EXPECT_TRUE(d0.empty());

    struct Bad {
        std::string frame;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {std::string("OIOASSET\0\0\0", 11), "invalid asset frame magic/length"},
        {std::string("OIOASSEX\0\0\0\0", 12), "invalid asset frame magic/length"},
        {std::string("OIOASSET\x05\0\0\0abc", 15), "invalid asset envelope length"},
        // A length near 2^32 is compared, never allocated.
        {std::string("OIOASSET\xff\xff\xff\xff", 12), "invalid asset envelope length"},
    };
    for (const auto& b : bad) {
        auto e = catch_geo([&] { project::decode_asset_payload(bytes_of(b.frame)); });
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        EXPECT_EQ(e.detail(), b.message);
    }
}

TEST(AssetFrame, StoredAssetsKeepTheirBytes) {
    // Version 1: decoded, envelope checked but not for canonical form.
    const std::string loose = R"({ "schema_version": 3, "provider": "p", "codec": "c", "asset_type": "horizons" })";
    Bytes frame = project::encode_asset_payload(loose, bytes_of("xyz"));
    // The kind comes from the envelope, "horizons", and not from the collection "interp" in the
    // name. The spaces and key order used here would fail validate_new_asset, so this also shows
    // that stored assets are held to looser rules.
    ProjectAsset a = project::asset_from_section("@asset/interp/h1", {"t"}, 1, frame);
    EXPECT_EQ(a.kind, "horizons");
    EXPECT_EQ(a.envelope, loose);
    EXPECT_EQ(a.data, bytes_of("xyz"));
    EXPECT_EQ(a.tags, std::vector<std::string>{"t"});
    EXPECT_EQ(a.version, 1u);
    EXPECT_EQ(project::asset_section_payload(a), frame);

    // Any other version is a legacy asset: nothing decoded, kind from the collection.
    Bytes legacy = bytes_of("whatever bytes \x01\x02");
    // The fourth segment does not affect the kind, which is the one right after the prefix. These
    // bytes have no frame magic, yet version 0 lets them through; version 1 refuses the same bytes
    // below.
    ProjectAsset l = project::asset_from_section("@asset/velocity/v/2", {}, 0, legacy);
    EXPECT_EQ(l.kind, "velocity");
    EXPECT_TRUE(l.envelope.empty());
    EXPECT_TRUE(l.data.empty());
    EXPECT_EQ(l.version, 0u);
    EXPECT_EQ(project::asset_section_payload(l), legacy);

    EXPECT_EQ(catch_geo([&] { project::asset_from_section("@asset/x", {}, 0, legacy); }).detail(),
              "invalid asset name '@asset/x': empty and traversal path segments are forbidden");
    EXPECT_EQ(catch_geo([&] { project::asset_from_section("@asset/a/b", {}, 1, legacy); }).detail(),
              "invalid asset frame magic/length");
    Bytes bad_env = project::encode_asset_payload(R"({"asset_type":"a"})", {});
    EXPECT_EQ(catch_geo([&] { project::asset_from_section("@asset/a/b", {}, 1, bad_env); }).detail(),
              "asset envelope missing non-empty 'provider'");

    // An asset made in memory is framed from its envelope and data.
    ProjectAsset fresh{"seismic", kEnvelope, {}, 1, bytes_of("D"), std::nullopt};
    EXPECT_EQ(project::asset_section_payload(fresh), project::encode_asset_payload(kEnvelope, bytes_of("D")));
    // The first two assets are measured by their stored payload, the last by its frame: a 12-byte
    // header, the envelope and one data byte. Both ways of counting must agree with the payload
    // itself.
    for (const ProjectAsset* x : {&a, &l, &fresh})
        EXPECT_EQ(project::asset_section_length(*x), project::asset_section_payload(*x).size());
}

TEST(ProjectAssets, AddReplaceRenameDelete) {
    GeoData p(Unit::Metres);
    p.add_asset("@asset/seis/a", "seismic", kEnvelope, {"x"}, 1, bytes_of("A"));
    p.add_asset("@asset/seis/b", "seismic", kEnvelope, {}, 1, bytes_of("B"));

    // An existing name is never overwritten, even by an equal asset.
    auto dup = catch_geo([&] { p.add_asset("@asset/seis/a", "seismic", kEnvelope, {"x"}, 1, bytes_of("A")); });
    EXPECT_EQ(dup.text(), "parse error: asset '@asset/seis/a' already exists");
    EXPECT_EQ(catch_geo([&] { p.add_asset("seis/a", "seismic", kEnvelope, {}, 1, {}); }).detail(),
              "invalid asset name 'seis/a': expected '@asset/<collection>/<name>'");

    // Replace: a missing name is reported before the envelope is looked at.
    auto missing = catch_geo([&] { p.replace_asset("@asset/seis/zz", "k", "not json", {}, 1, {}); });
    EXPECT_EQ(missing.kind(), GeoKind::NotFound);
    EXPECT_EQ(missing.text(), "not found: asset '@asset/seis/zz'");

    // A stored payload from a file is dropped by replace; the position stays.
    Bytes stored = bytes_of("legacy");
    p.restore_asset("@asset/old/c", project::asset_from_section("@asset/old/c", {}, 0, stored));
    ASSERT_TRUE(p.asset("@asset/old/c")->stored_payload);
    p.rename_asset("@asset/old/c", "@asset/old/d");
    EXPECT_EQ(p.asset("@asset/old/d")->stored_payload, stored);  // kept by rename
    p.replace_asset("@asset/seis/a", "seismic", kEnvelope, {"y"}, 1, bytes_of("A2"));
    // Names come back in insertion order, not sorted, or "old" would precede "seis". Replacing
    // "@asset/seis/a" leaves it in first place.
    EXPECT_EQ(p.asset_names(), (std::vector<std::string>{"@asset/seis/a", "@asset/seis/b", "@asset/old/d"}));
    ProjectAsset a = *p.asset("@asset/seis/a");
    EXPECT_EQ(a.data, bytes_of("A2"));
    EXPECT_EQ(a.tags, std::vector<std::string>{"y"});
    EXPECT_EQ(a.envelope, kEnvelope);
    EXPECT_FALSE(a.stored_payload);

    // Rename: both names are checked before the stored assets are looked at.
    EXPECT_NO_THROW(p.rename_asset("@asset/no/such", "@asset/no/such"));
    EXPECT_THAT(catch_geo([&] { p.rename_asset("@asset/x", "@asset/seis/b"); }).detail(), HasSubstr("'@asset/x'"));
    EXPECT_THAT(catch_geo([&] { p.rename_asset("@asset/seis/a", "bad"); }).detail(), HasSubstr("'bad'"));
    EXPECT_EQ(catch_geo([&] { p.rename_asset("@asset/seis/a", "@asset/seis/b"); }).text(),
              "parse error: asset '@asset/seis/b' already exists");
    EXPECT_EQ(catch_geo([&] { p.rename_asset("@asset/seis/q", "@asset/seis/r"); }).text(),
              "not found: asset '@asset/seis/q'");
    p.rename_asset("@asset/seis/a", "@asset/seis/z");
    // Unlike replace, a rename moves the asset to the end: the one that stood first as "a" is now
    // last as "z".
    EXPECT_EQ(p.asset_names(), (std::vector<std::string>{"@asset/seis/b", "@asset/old/d", "@asset/seis/z"}));

    EXPECT_TRUE(p.delete_asset("@asset/old/d"));
    // Deleting a name that is already gone reports false and does not throw.
    EXPECT_FALSE(p.delete_asset("@asset/old/d"));
    EXPECT_EQ(p.asset_names(), (std::vector<std::string>{"@asset/seis/b", "@asset/seis/z"}));
    // Asset operations never touch element tags.
    EXPECT_TRUE(p.element_tags().empty());
}

TEST(ProjectModelSections, PutReplaceList) {
    GeoData p(Unit::Feet);
    // 4294967295 is the largest 32-bit value. It is accepted here, as is 0 with no bytes, because
    // the version of a model section is not checked as an asset's is.
    p.put_model_section("m1", {"a"}, 4294967295u, bytes_of("one"));
    p.put_model_section("m2", {}, 0, {});
    // Writing "m1" again replaces its tags, version and bytes together but keeps its place ahead
    // of "m2", where add_asset would refuse the repeated name.
    p.put_model_section("m1", {"b"}, 7, bytes_of("uno"));
    EXPECT_EQ(p.model_section_names(), (std::vector<std::string>{"m1", "m2"}));
    auto m1 = p.model_section("m1");
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->first, 7u);
    EXPECT_EQ(m1->second, bytes_of("uno"));
    EXPECT_EQ(p.model_sections().at("m1").tags, std::vector<std::string>{"b"});
    p.put_model_section("m3", {}, 4294967295u, bytes_of("x"));
    EXPECT_EQ(p.model_section("m3")->first, 4294967295u);
    EXPECT_FALSE(p.model_section("nope"));
}

}  // namespace
}  // namespace revazuv
