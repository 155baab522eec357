/*
 * Exercises bundle building, bore choice, curve selection, argument conflicts and the render call,
 * without the real viewer. The fixture puts a recording fake into sys.modules under the viewer's
 * name, so the import inside render() finds it; tests then inspect fake.calls through Python
 * expressions evaluated in a shared scope. Wells are built directly in C++ and passed to
 * raw_log_well, so no Python Well handle or project is involved. Failures are compared as a pair
 * of exception type and message.
 */
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "core/well/well.hpp"
#include "intersection_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::py_true;
using embedded::raised;
using embedded::RaisedError;

// A fake viewer module that records its calls.
constexpr const char* kFakeViewer =
    "import sys, types\n"
    "fake = types.ModuleType('revazuv._viewer')\n"
    "fake.calls = []\n"
    "def render(*args, **kwargs):\n"
    "    fake.calls.append((args, kwargs))\n"
    "    return 'session'\n"
    "fake.render = render\n"
    "saved = sys.modules.get('revazuv._viewer')\n"
    "sys.modules['revazuv._viewer'] = fake\n"
    "had_package = 'revazuv' in sys.modules\n"
    "if not had_package:\n"
    "    sys.modules['revazuv'] = types.ModuleType('revazuv')\n";

// Installs the fake viewer before each test and puts sys.modules back afterwards. The names saved
// and had_package live in scope_, so a test must not overwrite them there.
class PyViewerTest : public embedded::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        scope_ = py::dict();  // only once the interpreter runs
        embedded::exec(kFakeViewer, scope_);
    }
    void TearDown() override {
        // Removes or restores by what SetUp found, whatever the test left behind, including the
        // None entry of the import failure test. The pop calls have a default, so an entry already
        // gone raises nothing.
        embedded::exec(
            "if saved is None:\n    sys.modules.pop('revazuv._viewer', None)\n"
            "else:\n    sys.modules['revazuv._viewer'] = saved\n"
            "if not had_package:\n    sys.modules.pop('revazuv', None)\n",
            scope_);
    }

    // Two samples, 50 at MD 1000 and 60 at MD 1010, so a value interpolated halfway is 55.
    static Sidetrack& add_logs(Sidetrack& bore, const char* mnemonic) {
        bore.add_log(Log::create(mnemonic, "gAPI", {1000, 1010}, {50, 60}));
        return bore;
    }
    // Well W at (10, 20), kb 25: main bore positioned 0..2000 with tops, sidetracks S1, S2.
    static Well make_well() {
        Well w("W", {10, 20}, 25);
        // A vertical path with the datum at 25, so the subsea depth is MD minus 25: MD 1000 lies
        // at 975.
        w.main_mut().add_trajectory(TrajectoryInput::stations({{0, 0, 0}, {2000, 0, 0}}));
        w.main_mut().add_tops({{"A", 1000}, {"B", 1500}});
        // Creates the sidetrack as a side effect of asking for it; both start without logs, tops
        // or trajectory.
        w.sidetrack_mut("S1");
        w.sidetrack_mut("S2");
        return w;
    }

    // View options as view() would receive them with only `overrides` changed.
    static ViewOptions options(const char* overrides = "", py::dict scope = py::dict()) {
        // The overrides are pasted as keyword arguments of a Python dict(...) and evaluated in
        // scope, so they may name objects stored there, as tops=tops does. The text leaves a
        // variable named a behind in that scope.
        embedded::exec((std::string("a = dict(spec=None, settings=None, curves=None, tops=None, flatten_default=None, "
                                    "phie_cutoff=None, flags=None, serve=None, save=None, template=None)\n"
                                    "a.update(dict(") +
                        overrides + "))\n")
                           .c_str(),
                       scope);
        py::dict a = scope["a"];
        // Fields are filled by position, so this order must match the declaration of ViewArgs.
        return view_options({a["spec"], a["settings"], a["curves"], a["tops"], a["flatten_default"], a["phie_cutoff"],
                             a["flags"], a["serve"], a["save"], a["template"]});
    }

    // Starts as a null handle: the default constructor of py::dict would create a Python object
    // while the fixture is being built, before SetUp has run.
    py::dict scope_{py::reinterpret_steal<py::dict>(py::handle())};
};

TEST_F(PyViewerTest, BundleHoldsTheBoreInItsFixedKeyOrder) {
    Well w = make_well();
    add_logs(w.main_mut(), "GR");
    // Its depths differ from those of GR on purpose: 1000, 1010 and 1005, 1020 must merge into the
    // one axis 1000, 1005, 1010, 1020.
    w.main_mut().add_log(Log::create("PHIE", "v/v", {1005, 1020}, {0.2, 0.3}));
    scope_["b"] = viewer::raw_log_well(w, std::nullopt);
    EXPECT_TRUE(
        py_true("list(b) == ['id', 'display_name', 'x', 'y', 'datum_m', 'md', 'tvd', 'curves', 'zones']", scope_));
    EXPECT_TRUE(
        py_true("b['id'] == b['display_name'] == 'W' and (b['x'], b['y'], b['datum_m']) == (10, 20, 25)", scope_));
    EXPECT_TRUE(
        py_true("b['md'] == [1000, 1005, 1010, 1020] and "
                "all(abs(t - (m - 25)) < 1e-9 for m, t in zip(b['md'], b['tvd']))",
                scope_));
    EXPECT_TRUE(
        py_true("[list(c) for c in b['curves']] == [['mnemonic', 'canonical', 'unit', 'core', 'values']] * 2", scope_));
    EXPECT_TRUE(
        py_true("[(c['mnemonic'], c['unit'], c['core']) for c in b['curves']] == "
                "[('GR', 'gAPI', False), ('PHIE', 'v/v', False)]",
                scope_));
    // GR has no sample at 1005, so it is interpolated: 50 + (60 - 50) * 5 / 10 = 55. The fourth
    // depth, 1020, lies past the last GR sample and is left out of the comparison.
    EXPECT_TRUE(py_true("b['curves'][0]['values'][:3] == [50, 55, 60]", scope_));
    EXPECT_TRUE(
        py_true("[list(z) for z in b['zones']] == [['name', 'top_md', 'base_md', 'top_tvd', 'base_tvd']] * 2", scope_));
    // A zone ends at the next top, so A runs from 1000 to 1500; B has no next top and ends with
    // the trajectory at 2000.
    EXPECT_TRUE(
        py_true("[(z['name'], z['top_md'], z['base_md'], z['top_tvd']) for z in b['zones']] == "
                "[('A', 1000, 1500, 975), ('B', 1500, 2000, 1475)]",
                scope_));

    // A selection keeps only the named curves.
    scope_["b"] = viewer::raw_log_well(w, std::vector<std::string>{"phie"});
    // The lower-case name finds PHIE, so the match ignores case.
    EXPECT_TRUE(py_true("[c['mnemonic'] for c in b['curves']] == ['PHIE']", scope_));
}

TEST_F(PyViewerTest, TheBoreShownIsTheDefaultOrTheOnlyOneWithLogs) {
    Well none = make_well();
    scope_["b"] = viewer::raw_log_well(none, std::nullopt);
    EXPECT_TRUE(py_true("b['curves'] == [] and len(b['zones']) == 2", scope_));  // the main bore

    Well one = make_well();
    // Logs alone decide here: S2 is chosen although the main bore is the one with tops, and the
    // bundle therefore has no zones.
    add_logs(*one.sidetrack("S2"), "GR2");
    scope_["b"] = viewer::raw_log_well(one, std::nullopt);
    EXPECT_TRUE(py_true("[c['mnemonic'] for c in b['curves']] == ['GR2'] and b['zones'] == []", scope_));

    Well two = make_well();
    add_logs(*two.sidetrack("S1"), "GR1");
    add_logs(*two.sidetrack("S2"), "GR2");
    EXPECT_EQ(raised([&] { viewer::raw_log_well(two, std::nullopt); }),
              (RaisedError{"ValueError",
                           "well 'W' has 2 bores carrying logs (S1, S2) — view() can't pick one; call "
                           "set_default_bore(name) first"}));
    // Selecting a default settles the same well that was refused a moment ago.
    two.set_default_bore("S1");
    scope_["b"] = viewer::raw_log_well(two, std::nullopt);
    EXPECT_TRUE(py_true("[c['mnemonic'] for c in b['curves']] == ['GR1']", scope_));

    Well::BoreMap bores;
    bores.insert({"", Sidetrack("", {0, 0}, 0)});
    // Restores a well whose stored default names a bore that is not in the map; it must raise and
    // not fall back to the main bore.
    const Well stale = Well::restore("W", {0, 0}, 0, std::nullopt, std::move(bores), "gone");
    EXPECT_EQ(raised([&] { viewer::raw_log_well(stale, std::nullopt); }),
              (RaisedError{"ValueError", "well 'W': default bore 'gone' not found"}));
}

TEST_F(PyViewerTest, CurvesComeFromTheSpecWhenOneIsGiven) {
    py::dict s;
    embedded::exec("class Spec:\n    def __init__(self, curves):\n        self.curves = curves\n", s);
    const auto spec = [&](const char* curves) { return eval((std::string("Spec(") + curves + ")").c_str(), s); };
    const viewer::CurveSelection legacy = std::vector<std::string>{"GR"};
    EXPECT_EQ(viewer::gather_curves(py::none(), legacy), legacy);
    EXPECT_EQ(viewer::gather_curves(py::none(), std::nullopt), std::nullopt);
    // A spec wins over the legacy list even when its own curves is None.
    EXPECT_EQ(viewer::gather_curves(spec("None"), legacy), std::nullopt);
    EXPECT_EQ(viewer::gather_curves(spec("('RHOB', 'NPHI')"), legacy), (std::vector<std::string>{"RHOB", "NPHI"}));
    // A str is iterable in Python and could pass for a list of one-letter names, so it has to be
    // refused explicitly.
    EXPECT_EQ(raised([&] { viewer::gather_curves(spec("'GR'"), std::nullopt); }),
              (RaisedError{"TypeError", "argument 'curves': a str is not accepted where a list is expected"}));
    EXPECT_EQ(raised([&] { viewer::gather_curves(eval("object()"), std::nullopt); }).type, "AttributeError");
}

TEST_F(PyViewerTest, SpecAndSettingsExcludeTheLegacyArguments) {
    const RaisedError spec_conflict{"ValueError",
                                    "view(): pass EITHER spec=ViewSpec(...) OR the legacy "
                                    "curves/tops/flatten_default/phie_cutoff/flags kwargs, not both"};
    const RaisedError settings_conflict{
        "ValueError", "view(): pass EITHER settings=ViewSettings(...) OR the legacy serve/save kwargs, not both"};
    // The falsy values 0, [] and False must conflict like others. The row that breaks both rules
    // expects the spec message, as that check runs first; the curves='GR' row expects the type
    // error, as conversion precedes both. The last row, with an empty expectation, must not raise:
    // a None beside a spec is no conflict.
    const std::pair<const char*, RaisedError> cases[] = {
        {"spec=1, curves=['GR']", spec_conflict},
        {"spec=1, tops={}", spec_conflict},
        {"spec=1, phie_cutoff=0", spec_conflict},
        {"spec=1, flags=[]", spec_conflict},
        {"settings=1, serve=False", settings_conflict},
        {"settings=1, save='a.html'", settings_conflict},
        {"spec=1, flatten_default='A', settings=1, serve=True", spec_conflict},
        {"spec=1, curves='GR'", {"TypeError", "argument 'curves': a str is not accepted where a list is expected"}},
        {"serve=1", {"TypeError", "argument 'serve': expected bool, got int"}},
        {"phie_cutoff='0.1'", {"TypeError", "argument 'phie_cutoff': expected float, got str"}},
        {"spec=1, curves=None, settings=2, template=3", {}},
    };
    for (const auto& [overrides, want] : cases) EXPECT_EQ(raised([&] { options(overrides); }), want) << overrides;
}

TEST_F(PyViewerTest, RenderGetsTheBundleAndOnlyTheGivenKeywords) {
    // Any object serves as the bundle, since render() hands it on without looking inside.
    scope_["result"] = viewer::render(py::str("bundle"), options("save='out.html'"));
    EXPECT_TRUE(py_true("result == 'session' and fake.calls == [(('bundle',), {'save': 'out.html'})]", scope_));

    // Plain object() instances are equal only to themselves, so the comparison below proves that
    // the same objects arrive.
    embedded::exec("fake.calls.clear()\nspec, settings, template, tops = object(), object(), object(), object()\n",
                   scope_);
    const ViewArgs all{scope_["spec"], scope_["settings"], py::none(), py::none(), py::none(),
                       py::none(),     py::none(),         py::none(), py::none(), scope_["template"]};
    viewer::render(py::list(), view_options(all));
    EXPECT_TRUE(py_true("fake.calls[0][1] == {'spec': spec, 'settings': settings, 'template': template}", scope_));
    EXPECT_TRUE(py_true("list(fake.calls[0][1]) == ['spec', 'settings', 'template']", scope_));

    embedded::exec("fake.calls.clear()\n", scope_);
    // The int 1 must arrive as a float and the tuple as a list, and the keywords must come in the
    // order in which render() adds them.
    viewer::render(py::list(),
                   options("tops=tops, flatten_default='A', phie_cutoff=1, flags=('x',), serve=True", scope_));
    EXPECT_TRUE(
        py_true("list(fake.calls[0][1].items()) == [('tops', tops), ('flatten_default', 'A'), "
                "('phie_cutoff', 1.0), ('flags', ['x']), ('serve', True)]",
                scope_));
    // Needed in addition, because 1 == 1.0 holds in Python and the equality above would accept an
    // int.
    EXPECT_TRUE(py_true("type(fake.calls[0][1]['phie_cutoff']) is float", scope_));
}

TEST_F(PyViewerTest, RenderErrorsReachTheCaller) {
    embedded::exec("def broken(*a, **k):\n    raise KeyError('inside')\nfake.render = broken\n", scope_);
    // The quotes belong to the message: str() of a KeyError is the repr of its key.
    EXPECT_EQ(raised([] { viewer::render(py::dict(), options()); }), (RaisedError{"KeyError", "'inside'"}));

    // Python treats a None entry in sys.modules as a blocked import, which makes the import fail
    // even where the real module is installed.
    embedded::exec("sys.modules['revazuv._viewer'] = None\n", scope_);
    EXPECT_EQ(raised([] { viewer::render(py::dict(), options()); }),
              (RaisedError{"ImportError",
                           "revazuv._viewer (the WellLogBundle producer) failed to import: ModuleNotFoundError: "
                           "import of revazuv._viewer halted; None in sys.modules"}));
}

}  // namespace
}  // namespace revazuv::py_bind
