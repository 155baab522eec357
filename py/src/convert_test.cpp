/*
 * Runs the binding helpers against an embedded Python interpreter and pins their results,
 * exception types and most message texts. Input values usually come from expression text passed to
 * eval; the converter is then called straight from C++, or wrapped as a py::cpp_function in a
 * scope dict so that Python code can call it. The second route matters for core errors, because
 * the exception translators act only when a C++ exception leaves a bound function. Failures are
 * captured by raised as a type name plus message and compared as a whole. Most tests are tables,
 * so a new rule is usually one more row, and the failing row is printed after the mismatch.
 */
#include "convert.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <span>

#include <new>

#include "binding_test_support.hpp"
#include "core/topology/geometry_inference.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::raised;
using embedded::RaisedError;

class Convert : public embedded::ModuleTest {};

TEST_F(Convert, ScalarsAreStrictAndNameTheArgument) {
    // One refused value: the Python expression, the converter bound to its parameter name, and the
    // error expected from it. An empty message in error means that only the exception type is
    // compared.
    struct Case {
        const char* expr;
        std::function<void(py::handle)> conv;
        RaisedError error;
    };
    // The integer rows sit one step outside each range: 2**64 for to_u64, 2**32 for to_u32 and
    // -2**63 - 1 for to_i64, so a bound that is off by one shows up. The last row passes a null
    // name, which drops the "argument '...': " prefix and leaves the bare message.
    const Case cases[] = {
        {"1", [](py::handle o) { to_str(o, "path"); }, {"TypeError", "argument 'path': expected str, got int"}},
        {"None", [](py::handle o) { to_str(o, "path"); }, {"TypeError", "argument 'path': expected str, got NoneType"}},
        {"'\\ud800'", [](py::handle o) { to_str(o, "path"); }, {"UnicodeEncodeError", ""}},
        {"'0.5'", [](py::handle o) { to_f64(o, "x"); }, {"TypeError", "argument 'x': expected float, got str"}},
        {"None", [](py::handle o) { to_f64(o, "x"); }, {"TypeError", "argument 'x': expected float, got NoneType"}},
        {"10**400",
         [](py::handle o) { to_f64(o, "x"); },
         {"OverflowError", "argument 'x': int too large to convert to float"}},
        {"1", [](py::handle o) { to_bool(o, "flag"); }, {"TypeError", "argument 'flag': expected bool, got int"}},
        {"2.0", [](py::handle o) { to_u64(o, "i"); }, {"TypeError", "argument 'i': expected int, got float"}},
        {"-1", [](py::handle o) { to_u64(o, "i"); }, {"OverflowError", "out of range: argument 'i': -1 is below 0"}},
        {"2**64",
         [](py::handle o) { to_u64(o, "i"); },
         {"OverflowError", "out of range: argument 'i': 18446744073709551616 is above 18446744073709551615"}},
        {"-2**63 - 1",
         [](py::handle o) { to_i64(o, "k"); },
         {"OverflowError", "out of range: argument 'k': -9223372036854775809 is below -9223372036854775808"}},
        {"2**32",
         [](py::handle o) { to_u32(o, "version"); },
         {"OverflowError", "out of range: argument 'version': 4294967296 is above 4294967295"}},
        {"-1",
         [](py::handle o) { to_u32(o, "version"); },
         {"OverflowError", "out of range: argument 'version': -1 is below 0"}},
        {"'a\\x00b'", [](py::handle o) { to_path(o, "path"); }, {"ValueError", "embedded null byte"}},
        {"1", [](py::handle o) { to_path(o, "path"); }, {"TypeError", "argument 'path': expected str, got int"}},
        {"bytearray(b'x')",
         [](py::handle o) { to_bytes(o, "data"); },
         {"TypeError", "argument 'data': expected bytes, got bytearray"}},
        {"[('a', 1)]", [](py::handle o) { to_dict(o, "d"); }, {"TypeError", "argument 'd': expected dict, got list"}},
        {"{'a': 1}",
         [](py::handle o) { to_str_map(o, "aliases"); },
         {"TypeError", "argument 'aliases': expected dict of str to str, a value, got int"}},
        {"{1: 'a'}",
         [](py::handle o) { to_str_map(o, nullptr); },
         {"TypeError", "expected dict of str to str, a key, got int"}},
    };
    for (const Case& c : cases) {
        // Evaluated outside raised, so an error in the expression itself cannot be mistaken for
        // the converter's refusal.
        py::object value = eval(c.expr);
        RaisedError got = raised([&] { c.conv(value); });
        // The UnicodeEncodeError text is Python's own wording, so its row leaves the message
        // empty; clearing the captured one lets the whole-struct comparison below check the type
        // alone.
        if (c.error.message.empty()) got.message.clear();
        EXPECT_EQ(got, c.error) << c.expr;
    }
}

TEST_F(Convert, ScalarsAcceptWhatTheirPythonConversionAccepts) {
    py::dict scope;
    // Neither class derives from float or int, so they are accepted only through their protocol
    // method. Index has no __float__, and to_f64 must then fall back on __index__, as float()
    // does.
    embedded::exec(
        "class Real:\n    def __float__(self): return 2.5\n"
        "class Index:\n    def __index__(self): return 7\n",
        scope);
    EXPECT_EQ(to_f64(eval("3"), "x"), 3.0);
    EXPECT_EQ(to_f64(eval("True"), "x"), 1.0);
    EXPECT_EQ(to_f64(eval("Real()", scope), "x"), 2.5);
    EXPECT_EQ(to_f64(eval("Index()", scope), "x"), 7.0);
    EXPECT_EQ(to_u64(eval("Index()", scope), "i"), 7u);
    // The largest accepted values, 2**64 - 1 here and 2**32 - 1 on the next line, are the
    // neighbours of the refused 2**64 and 2**32 in the test above.
    EXPECT_EQ(to_u64(eval("2**64 - 1"), "i"), 18446744073709551615u);
    EXPECT_EQ(to_u32(eval("4294967295"), "v"), 4294967295u);
    EXPECT_EQ(to_i64(eval("-5"), "k"), -5);
    EXPECT_TRUE(to_bool(eval("True"), "flag"));
    EXPECT_EQ(to_str(eval("'caf\\u00e9'"), "s"), "caf\xC3\xA9");
    // The zero byte must arrive as data, so the length has to come from the bytes object and not
    // from a terminator.
    EXPECT_EQ(to_bytes(eval("b'\\x00\\xff'"), "data"), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(to_opt_f64(py::none(), "x"), std::nullopt);
    EXPECT_EQ(to_opt_str(eval("'a'"), "x"), "a");
    EXPECT_EQ(to_dict(eval("type('D', (dict,), {})(a=1)"), "d").size(), 1u);
    // The key 'b' comes before 'a' on purpose: a result that went through a sorted map would swap
    // the pairs and fail.
    EXPECT_EQ(to_str_map(eval("{'b': 'B', 'a': 'A'}"), "m"),
              (std::vector<std::pair<std::string, std::string>>{{"b", "B"}, {"a", "A"}}));
}

TEST_F(Convert, ListsRefuseALoneStrAndNameTheFailingItem) {
    EXPECT_EQ(to_str_list(eval("('a', 'b')"), "names"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(to_f64_list(eval("[1, 2.5, True]"), "values"), (std::vector<double>{1, 2.5, 1}));
    // Rows may differ in length and in sequence type; the result is not padded to a rectangle.
    EXPECT_EQ(to_f64_rows(eval("[(1, 2), [3]]"), "rows"), (std::vector<std::vector<double>>{{1, 2}, {3}}));
    EXPECT_TRUE(to_f64_list(eval("[]"), "values").empty());

    // A failing element adds "item k: " with a zero-based index after the argument name. For
    // nested rows only one index is shown; in [[1], [2, 'x']] the row and the position inside it
    // are both 1. Dicts and iterators are refused although Python could iterate over them, because
    // a sequence is required. A tuple of the wrong length is a ValueError without the argument
    // name, whereas a list in a tuple's place is a TypeError that names it.
    const std::pair<const char*, RaisedError> cases[] = {
        {"to_str_list('ab')", {"TypeError", "argument 'names': a str is not accepted where a list is expected"}},
        {"to_str_list(['a', 1])", {"TypeError", "argument 'names': item 1: expected str, got int"}},
        {"to_str_list({'a': 1})", {"TypeError", "argument 'names': expected a sequence, got dict"}},
        {"to_str_list(iter(['a']))", {"TypeError", "argument 'names': expected a sequence, got list_iterator"}},
        {"to_f64_list([1, None])", {"TypeError", "argument 'names': item 1: expected float, got NoneType"}},
        {"to_f64_rows(['12'])",
         {"TypeError", "argument 'names': item 0: a str is not accepted where a list is expected"}},
        {"to_f64_rows([[1], [2, 'x']])", {"TypeError", "argument 'names': item 1: expected float, got str"}},
        {"to_f64_pair([1, 2])", {"TypeError", "argument 'names': expected tuple, got list"}},
        {"to_f64_pair((1, 2, 3))", {"ValueError", "expected tuple of length 2, but got tuple of length 3"}},
        {"to_f64_triples([(1, 2, 3), (1, 2)])",
         {"ValueError", "expected tuple of length 3, but got tuple of length 2"}},
        {"to_f64_triples([(1, 2, 3), [1, 2, 3]])", {"TypeError", "argument 'names': item 1: expected tuple, got list"}},
    };
    py::dict scope;
    // The wrappers return nothing because the results are std::vector and std::array values, for
    // which there is no caster without pybind11/stl.h. All use the name "names", so one message
    // prefix serves the whole table.
    scope["to_str_list"] = py::cpp_function([](py::handle o) { to_str_list(o, "names"); });
    scope["to_f64_list"] = py::cpp_function([](py::handle o) { to_f64_list(o, "names"); });
    scope["to_f64_rows"] = py::cpp_function([](py::handle o) { to_f64_rows(o, "names"); });
    scope["to_f64_pair"] = py::cpp_function([](py::handle o) { to_f64_pair(o, "names"); });
    scope["to_f64_triples"] = py::cpp_function([](py::handle o) { to_f64_triples(o, "names"); });
    for (const auto& [expr, error] : cases) EXPECT_EQ(raised([&] { eval(expr, scope); }), error) << expr;
    EXPECT_EQ(to_f64_triples(eval("[(1, 2, 3)]"), "s").at(0), (std::array<double, 3>{1, 2, 3}));
}

// Covers the tuple snapshot taken before items are converted. Converting item 0 runs
// Shrink.__float__, which empties the source list; reading on from that list would use a stale
// length and released items.
TEST_F(Convert, ListsAreReadFromASnapshotWhileItemsRunPythonCode) {
    py::dict scope;
    embedded::exec(
        "values = [1.0]\n"
        "class Shrink:\n"
        "    def __float__(self):\n"
        "        values.clear()\n"
        "        return 2.0\n"
        "values[:] = [Shrink(), 3.0, Shrink()] + [float(k) for k in range(1000)]\n",
        scope);
    // The list holds 3 + 1000 items when the call starts, so 1003 values are due: index 0 is
    // Shrink's 2.0, index 1 is 3.0, and index 1002 is the last of range(1000), 999.0.
    const std::vector<double> got = to_f64_list(scope["values"], "values");
    ASSERT_EQ(got.size(), 1003u);
    EXPECT_EQ(got[0], 2.0);
    EXPECT_EQ(got[1], 3.0);
    EXPECT_EQ(got[1002], 999.0);
    // The source is empty afterwards, which proves that the clearing really happened during the
    // conversion.
    EXPECT_EQ(py::len(scope["values"]), 0u);
}

TEST_F(Convert, FloatBuffersGiveTheirItemsBitForBit) {
    // Buffers of native doubles are copied whole, anything else is read item by item:
    // both give the same doubles (signed zero and NaN payloads included).
    py::dict scope;
    // Each case picks a different way of reading. The [::2] view doubles every item and then takes
    // every second one, so it has the same values as items but a stride of two doubles, and a
    // plain block copy would give repeated values. array('f') and bytes do expose buffers, but not
    // of doubles: b'\x01\x02' must give 1.0 and 2.0, not reinterpreted memory. The last case is a
    // buffer of length zero.
    embedded::exec(
        "import array, struct\n"
        "items = [0.5, -0.0, struct.unpack('<d', bytes.fromhex('0100000000f8ff7f'))[0], 1e300, -7.25, 5e-324]\n"
        "cases = [array.array('d', items), memoryview(array.array('d', items)),\n"
        "         memoryview(array.array('d', [x for x in items for _ in (0, 1)]))[::2],\n"
        "         tuple(items), array.array('f', [0.5, -7.25]), b'\\x01\\x02', array.array('d')]\n",
        scope);
    for (py::handle c : py::reinterpret_borrow<py::list>(scope["cases"])) {
        const std::vector<double> got = to_f64_list(c, "values");
        // The reference values come from Python's own item access, so the expected list need not
        // be repeated for each container.
        const py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(c.ptr()));
        ASSERT_EQ(got.size(), items.size());
        // Bit patterns are compared because == would fail on the NaN, which is unequal to itself,
        // and would accept 0.0 in place of -0.0.
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]),
                      std::bit_cast<std::uint64_t>(PyFloat_AsDouble(items[k].ptr())))
                << k;
    }
}

TEST_F(Convert, CoreErrorsBecomeValueErrorAndInvariantsThePanic) {
    py::dict scope;
    // Each function throws a plain C++ exception out of a bound call, so the result depends on the
    // installed translators. The to_pyerr checks further down build the Python error directly,
    // without them.
    scope["geo"] = py::cpp_function([] { throw GeoError::parse("bad header"); });
    scope["algo"] = py::cpp_function([] { throw AlgoError::invalid_argument("ncol must be > 0"); });
    scope["tools"] = py::cpp_function([] { throw GeoError::tools(AlgoError::io("disk")); });
    scope["internal"] = py::cpp_function([] { throw InternalError("lost a node"); });
    scope["memory"] = py::cpp_function([] { throw std::bad_alloc(); });
    // The panic's name is read from the exception object, so renaming it does not break this test.
    const std::string panic = py::str(panic_exception().attr("__name__"));
    EXPECT_EQ(raised([&] { eval("geo()", scope); }), (RaisedError{"ValueError", "parse error: bad header"}));
    EXPECT_EQ(raised([&] { eval("algo()", scope); }),
              (RaisedError{"ValueError", "invalid argument: ncol must be > 0"}));
    // An AlgoError wrapped in a GeoError must show only its own text, with no second prefix in
    // front of "I/O error: disk".
    EXPECT_EQ(raised([&] { eval("tools()", scope); }), (RaisedError{"ValueError", "I/O error: disk"}));
    EXPECT_EQ(raised([&] { eval("internal()", scope); }), (RaisedError{panic, "lost a node"}));
    // Only the type is pinned; the message that goes with MemoryError is left open.
    EXPECT_EQ(raised([&] { eval("memory()", scope); }).type, "MemoryError");
    // The panic is not an Exception: `except Exception` does not swallow it.
    EXPECT_TRUE(PyObject_IsSubclass(panic_exception().ptr(), PyExc_BaseException) == 1);
    EXPECT_TRUE(PyObject_IsSubclass(panic_exception().ptr(), PyExc_Exception) == 0);

    EXPECT_EQ(raised([] { throw to_pyerr(GeoError::not_found("well 'A'")); }),
              (RaisedError{"ValueError", "not found: well 'A'"}));
    try {
        throw to_pyerr(GeoError::parse("x"));
    } catch (py::error_already_set& e) {
        EXPECT_EQ(error_text(e), "ValueError: parse error: x");
    }
}

TEST_F(Convert, ErrorTextsQuotingBinaryBytesArriveWholeAndPrintable) {
    // A reader quoting the first bytes of a binary grid: NUL, controls, bytes of no
    // UTF-8 sequence. Without escaping, the message would end at the NUL.
    using namespace std::string_literals;
    // The s suffix is essential: it builds the string with its full length, while constructing it
    // from a plain literal would stop at the first \x00 and the test would lose the bytes it is
    // about.
    const std::string quoted_bytes = "bad id flag '\x00\x00\x00 \xFF\xFF\xFC\x1C\x7F': invalid digit"s;
    const std::string want = "parse error: bad id flag '\\x00\\x00\\x00 \\xff\\xff\\xfc\\x1c\\x7f': invalid digit";
    py::dict scope;
    scope["geo"] = py::cpp_function([&] { throw GeoError::parse(quoted_bytes); });
    EXPECT_EQ(raised([&] { eval("geo()", scope); }), (RaisedError{"ValueError", want}));
    // The same text through to_pyerr, so the captured form and the translated form of an error
    // cannot drift apart.
    EXPECT_EQ(raised([&] { throw to_pyerr(GeoError::parse(quoted_bytes)); }), (RaisedError{"ValueError", want}));

    // Valid sequences of two, three and four bytes pass unchanged. A C1 control is escaped by code
    // point, so the two bytes C2 96 become the single \x96, whereas bytes that form no valid
    // sequence are escaped one by one, as in \xe2\x82. Tab, LF and CR become \x09, \x0a and \x0d
    // here, unlike the short escapes that quoted writes.
    struct Case {
        std::string text, want;
    } cases[] = {
        {"plain 'W1.las' \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82",
         "plain 'W1.las' \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
        {"tab\tline\nend\r", "tab\\x09line\\x0aend\\x0d"},
        {"c1 \xC2\x96 nbsp \xC2\xA0", "c1 \\x96 nbsp \xC2\xA0"},                   // U+0096 escaped, U+00A0 kept
        {"overlong \xC0\x80 cut \xE2\x82", "overlong \\xc0\\x80 cut \\xe2\\x82"},  // no valid sequence
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.want) << c.text;
}

TEST_F(Convert, Warnings) {
    py::dict scope;
    scope["user"] = py::cpp_function([] { user_warning("fell back to nearest"); });
    scope["deprecated"] = py::cpp_function([] { deprecation_warning("aliases= is deprecated"); });
    // The 'always' filter keeps Python's default filters from hiding a category or a repeat, and
    // catch_warnings restores the previous filters on exit, so other tests are not affected.
    embedded::exec(
        "import warnings\n"
        "with warnings.catch_warnings(record=True) as seen:\n"
        "    warnings.simplefilter('always')\n"
        "    user()\n"
        "    deprecated()\n"
        "kinds = [(w.category.__name__, str(w.message)) for w in seen]\n",
        scope);
    EXPECT_EQ(py::repr(scope["kinds"]).cast<std::string>(),
              "[('UserWarning', 'fell back to nearest'), ('DeprecationWarning', 'aliases= is deprecated')]");
    // With the 'error' filter warnings.warn raises, and that exception has to travel through the
    // C++ helper and back into Python with its category and message intact.
    embedded::exec(
        "def strict(f):\n"
        "    with warnings.catch_warnings():\n"
        "        warnings.simplefilter('error')\n"
        "        f()\n",
        scope);
    EXPECT_EQ(raised([&] { eval("strict(deprecated)", scope); }),
              (RaisedError{"DeprecationWarning", "aliases= is deprecated"}));
    EXPECT_EQ(raised([&] { eval("strict(user)", scope); }), (RaisedError{"UserWarning", "fell back to nearest"}));
}

TEST_F(Convert, Units) {
    const std::pair<const char*, Unit> accepted[] = {
        {"m", Unit::Metres},     {"M", Unit::Metres},      {"Metres", Unit::Metres},
        {"meter", Unit::Metres}, {"METERS", Unit::Metres}, {"metre", Unit::Metres},
        {"ft", Unit::Feet},      {"FEET", Unit::Feet},     {"foot", Unit::Feet},
    };
    for (const auto& [word, unit] : accepted) EXPECT_EQ(parse_unit(word), unit) << word;
    // Blanks around a unit are refused, not removed, and share the message for the empty string.
    // The row ending in C2 85 is U+0085, a Unicode space, so the trim check must look beyond
    // ASCII. An unknown word is shown lower-cased: "Yards" is reported as 'yards'.
    const std::pair<const char*, const char*> refused[] = {
        {"", "unit must be a non-empty, trimmed string"},
        {" m", "unit must be a non-empty, trimmed string"},
        {"m\xC2\x85", "unit must be a non-empty, trimmed string"},
        {"Yards", "unknown unit 'yards' (expected 'ft' or 'm')"},
        {"yd", "unknown unit 'yd' (expected 'ft' or 'm')"},
        {"FT ft", "unknown unit 'ft ft' (expected 'ft' or 'm')"},
    };
    for (const auto& [word, message] : refused)
        EXPECT_EQ(raised([&] { parse_unit(word); }), (RaisedError{"ValueError", message})) << word;
}

TEST_F(Convert, GridMethods) {
    // Unlike units, method names are trimmed first, so " idw " is accepted. Blanks and hyphens
    // then turn into underscores: "MIN-CURVATURE" is looked up as min_curvature.
    const std::pair<const char*, GridMethod> accepted[] = {
        {"nearest", GridMethod::Nearest},
        {" idw ", GridMethod::InverseDistance},
        {"Inverse Distance", GridMethod::InverseDistance},
        {"inverse-distance", GridMethod::InverseDistance},
        {"InverseDistance", GridMethod::InverseDistance},
        {"Min Curvature", GridMethod::MinimumCurvature},
        {"MIN-CURVATURE", GridMethod::MinimumCurvature},
        {"minimum_curvature", GridMethod::MinimumCurvature},
        {"minimumcurvature", GridMethod::MinimumCurvature},
        {"mincurvature", GridMethod::MinimumCurvature},
    };
    for (const auto& [word, method] : accepted) EXPECT_EQ(parse_grid_method(word), method) << word;
    // The second string is the normalised word that the message shows. Each blank gives its own
    // underscore, so two blanks make "min__curvature", which matches no accepted spelling. " Near
    // Est " loses its outer blanks and becomes "near_est", which is not nearest. The refusal is a
    // TypeError, whereas a bad unit is a ValueError.
    const std::pair<const char*, const char*> refused[] = {
        {"min  curvature", "min__curvature"}, {"kriging", "kriging"}, {" Near Est ", "near_est"}, {"", ""}};
    for (const auto& [word, shown] : refused)
        EXPECT_EQ(raised([&] { parse_grid_method(word); }),
                  (RaisedError{"TypeError", fmt::format("unknown grid method '{}' (expected 'nearest', 'idw', or "
                                                        "'min_curvature')",
                                                        shown)}))
            << word;
}

TEST_F(Convert, LeafNames) {
    // The text is cut after the last '/' before it is trimmed: "a/b/ c " gives " c " and then "c".
    // A key that ends in '/' has an empty leaf and does not fall back to the part before it.
    const std::pair<const char*, const char*> cases[] = {
        {"surfaces/top reservoir", "top reservoir"},
        {"a/b/ c ", "c"},
        {"surfaces/", ""},
        {"  plain name  ", "plain name"},
        {"", ""},
        {"/x", "x"},
    };
    for (const auto& [key, leaf] : cases) EXPECT_EQ(leaf_name(key), leaf) << key;
}

TEST_F(Convert, QuotedText) {
    const std::pair<const char*, const char*> cases[] = {
        {"Well A", "\"Well A\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
        {std::string_view("nul\0!", 5).data(), ""},  // checked below with its length
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"\xC2\xA0|\xE2\x80\x8B|\xE2\x80\xA8|\xC2\x85", "\"\\u{a0}|\\u{200b}|\\u{2028}|\\u{85}\""},
        {"\xF0\x9F\x8C\x8D", "\"\xF0\x9F\x8C\x8D\""},
        {"'single'", "\"'single'\""},
    };
    for (const auto& [text, expected] : cases) {
        // An empty expected text marks the row that cannot be tested through a const char*, since
        // its text would end at the NUL. No real expectation is empty, because quoted always adds
        // the two quotes.
        if (*expected == '\0') continue;
        EXPECT_EQ(quoted(text), expected) << text;
    }
    // The explicit length of 5 carries the NUL and the '!' after it into quoted.
    EXPECT_EQ(quoted(std::string_view("nul\0!", 5)), "\"nul\\0!\"");
    EXPECT_EQ(quoted(""), "\"\"");
    // A byte that is not valid UTF-8 is replaced by U+FFFD (EF BF BD), whereas printable would
    // write it as \xff.
    EXPECT_EQ(quoted("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
}

TEST_F(Convert, ResultsAreNewPythonValues) {
    EXPECT_TRUE(opt_str_object(std::nullopt).is_none());
    EXPECT_EQ(opt_str_object(std::string("x")).cast<std::string>(), "x");
    EXPECT_EQ(py::repr(f64_list_object(std::vector<double>{1.5, -0.0})).cast<std::string>(), "[1.5, -0.0]");
    EXPECT_EQ(py::repr(str_list_object({"a", "b"})).cast<std::string>(), "['a', 'b']");
    // Checked by identity, because Python recognises NotImplemented as that one object when it
    // decides whether to try the other operand.
    EXPECT_TRUE(not_implemented().is(py::handle(Py_NotImplemented)));
}

TEST_F(Convert, NumbersAndListsAreBuiltWithTheirExactValues) {
    // Floats keep every bit (negative zero, infinities, NaN, the extremes); ints their
    // full range, signed and unsigned; each list and tuple has its final length.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> floats{0.1,
                                     -0.0,
                                     inf,
                                     -inf,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::max()};
    const py::list fl = number_list(std::span<const double>(floats));
    ASSERT_EQ(py::len(fl), floats.size());
    for (std::size_t k = 0; k < floats.size(); ++k) {
        // This has to pass before the next line: PyFloat_AS_DOUBLE reads the object's memory
        // without checking its type, hence ASSERT and not EXPECT.
        ASSERT_TRUE(PyFloat_CheckExact(fl[k].ptr()));
        const double v = PyFloat_AS_DOUBLE(fl[k].ptr());
        // Compared as bytes so that the sign of -0.0 and the NaN are checked too.
        EXPECT_EQ(std::memcmp(&v, &floats[k], sizeof v), 0) << k;
    }
    const std::vector<std::int64_t> signed_ints{0, -1, std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max()};
    // The span is spelled out because number_list takes std::span<const T>, and T cannot be
    // deduced from a std::vector argument.
    EXPECT_EQ(py::repr(number_list(std::span<const std::int64_t>(signed_ints))).cast<std::string>(),
              "[0, -1, -9223372036854775808, 9223372036854775807]");
    const std::vector<std::uint64_t> unsigned_ints{0, std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(py::repr(number_list(std::span<const std::uint64_t>(unsigned_ints))).cast<std::string>(),
              "[0, 18446744073709551615]");
    // A default span has a null data pointer and size 0; the loop does not run, so the pointer is
    // not read.
    EXPECT_EQ(py::repr(number_list(std::span<const double>())).cast<std::string>(), "[]");
    // Each argument picks its own conversion in number_ref. 4000000000 is above the signed 32-bit
    // maximum of 2147483647, so narrowing it to that type would show as a wrong value.
    EXPECT_EQ(py::repr(number_tuple(1.5, std::uint32_t{4000000000u}, std::int64_t{-3})).cast<std::string>(),
              "(1.5, 4000000000, -3)");
    EXPECT_EQ(py::repr(number_tuple(2.0)).cast<std::string>(), "(2.0,)");
    // Items as py::object or as new references, None included.
    EXPECT_EQ(py::repr(list_of(3,
                               [](std::size_t k) -> py::object {
                                   // The declared return type py::object unifies the None and
                                   // tuple branches, and list_of then releases each object's
                                   // reference into the list. In the other branch k is unsigned
                                   // and becomes an int, while 0.5 * k stays a float: k = 2 gives
                                   // (2, 1.0).
                                   if (k == 1) return py::none();
                                   return number_tuple(k, 0.5 * static_cast<double>(k));
                               }))
                  .cast<std::string>(),
              "[(0, 0.0), None, (2, 1.0)]");
    // Here the lambda returns a raw PyObject*, so list_of takes its other path and stores the new
    // reference as it is. The list then owns it, and the callable must not release it.
    EXPECT_EQ(py::repr(list_of(2, [](std::size_t k) { return number_ref(static_cast<double>(k) + 0.25); }))
                  .cast<std::string>(),
              "[0.25, 1.25]");
}

}  // namespace
}  // namespace revazuv::py_bind
