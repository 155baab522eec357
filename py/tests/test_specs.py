import inspect
import math

import pytest

from revazuv._revazuv import IngestSpec, NetSettings

# --- NetSettings -------------------------------------------------------------------


def test_net_settings_defaults_and_signature():
    s = NetSettings()
    assert (s.phi_min, s.sw_max, s.vsh_max) == (0.08, 0.5, 0.5)
    assert s == NetSettings(0.08, 0.5, 0.5) == NetSettings.from_dict({})
    assert str(inspect.signature(NetSettings)) == "(phi_min=0.08, sw_max=0.5, vsh_max=0.5)"
    assert str(inspect.signature(NetSettings.from_dict)) == "(d)"
    assert repr(s) == "NetSettings\n  phi_min  >=  0.080\n  sw_max   <=  0.500\n  vsh_max  <=  0.500"


def test_net_settings_repr_of_special_values():
    s = NetSettings(math.nan, math.inf, -math.inf)
    assert repr(s) == "NetSettings\n  phi_min  >=  NaN\n  sw_max   <=  inf\n  vsh_max  <=  -inf"
    assert repr(NetSettings(0.12345, 1, -0.0005)).splitlines()[1:] == [
        "  phi_min  >=  0.123",
        "  sw_max   <=  1.000",
        "  vsh_max  <=  -0.001",
    ]


class Real:
    def __float__(self):
        return 0.25


class Index:
    def __index__(self):
        return 1


def test_net_settings_float_conversion():
    s = NetSettings(phi_min=0, sw_max=Real(), vsh_max=Index())
    assert s.phi_min == 0.0 and type(s.phi_min) is float
    assert (s.sw_max, s.vsh_max) == (0.25, 1.0)
    assert NetSettings(True).phi_min == 1.0
    for kwargs, name in [({"phi_min": None}, "phi_min"), ({"sw_max": "0.4"}, "sw_max"), ({"vsh_max": [1]}, "vsh_max")]:
        with pytest.raises(TypeError, match=f"'{name}'"):
            NetSettings(**kwargs)


def test_net_settings_dict_round_trip():
    s = NetSettings(0.1, 0.6, 0.4)
    d = s.to_dict()
    assert d == {"spec": "NetSettings", "phi_min": 0.1, "sw_max": 0.6, "vsh_max": 0.4}
    assert list(d) == ["spec", "phi_min", "sw_max", "vsh_max"]
    assert NetSettings.from_dict(d) == s
    assert NetSettings.from_dict({"spec": "IngestSpec", "sw_max": 0.3, "other": object()}) == NetSettings(sw_max=0.3)

    class Sub(dict):
        pass

    assert NetSettings.from_dict(Sub(phi_min=0.2)).phi_min == 0.2


@pytest.mark.parametrize("d", [{"phi_min": "0.1"}, {"sw_max": None}, {"vsh_max": []}])
def test_net_settings_from_dict_refuses_values(d):
    with pytest.raises(TypeError):
        NetSettings.from_dict(d)


def test_net_settings_from_dict_needs_a_dict():
    with pytest.raises(TypeError, match="'d'"):
        NetSettings.from_dict([("phi_min", 0.1)])


def test_net_settings_replace():
    s = NetSettings(0.1, 0.6, 0.4)
    r = s.replace()
    assert r == s and r is not s
    assert s.replace(sw_max=0.45) == NetSettings(0.1, 0.45, 0.4)
    assert s.replace(phi_min=None, vsh_max=1) == NetSettings(0.1, 0.6, 1.0)
    with pytest.raises(TypeError, match="'sw_max'"):
        s.replace(sw_max="x")


def test_net_settings_equality_and_hashing():
    s = NetSettings()
    n = NetSettings(phi_min=math.nan)
    assert not (n == n) and (n != n)
    assert (s == 0.08) is False and (s != 0.08) is True
    assert s != NetSettings(sw_max=0.4)
    with pytest.raises(TypeError):
        s < NetSettings()
    with pytest.raises(TypeError):
        hash(s)
    with pytest.raises(AttributeError):
        s.phi_min = 0.2


# --- IngestSpec --------------------------------------------------------------------

EACH_HINT = "IngestSpec.strat_hints: each hint must be a (above, below) tuple/list or an 'A < B' / 'A > B' string"
TWO_ELEMENTS = "IngestSpec.strat_hints: a list hint must have exactly 2 elements (above, below)"


def test_ingest_spec_defaults():
    s = IngestSpec()
    assert s.aliases == {} and s.strat_hints == [] and s.unit is None
    assert repr(s) == "IngestSpec\n  aliases:  (no aliases)\n  hints:    (no hints)\n  unit:     (project)"
    assert str(inspect.signature(IngestSpec)) == "(aliases=None, strat_hints=None, unit=None)"
    assert s == IngestSpec(None, None, None) == IngestSpec.from_dict({})


def test_ingest_spec_aliases_are_normalised_and_sorted():
    s = IngestSpec(aliases={"  ZDen ": "RhoB", "gamma": "GR", "Ab": "x"})
    assert s.aliases == {"ab": "x", "gamma": "GR", "zden": "RhoB"}
    assert list(s.aliases) == ["ab", "gamma", "zden"]
    assert repr(s).splitlines()[1] == "  aliases:  ab -> x, gamma -> GR, zden -> RhoB"
    assert s.aliases is not s.aliases


@pytest.mark.parametrize(
    "hint,pair",
    [
        ("Base Shale < Upper Sand", ("Base Shale", "Upper Sand")),
        ("Upper Sand > Base Shale", ("Base Shale", "Upper Sand")),
        ("  A<B  ", ("A", "B")),
        ("A < B > C", ("A", "B > C")),
        (("Base Shale", "Upper Sand"), ("Base Shale", "Upper Sand")),
        (["  A ", "B"], ("  A ", "B")),
        (("", ""), ("", "")),
    ],
)
def test_ingest_spec_hint_forms(hint, pair):
    assert IngestSpec(strat_hints=[hint]).strat_hints == [pair]


@pytest.mark.parametrize(
    "hints,message",
    [
        (["A < "], "parse error: strat hint 'A < ' has an empty side"),
        (["> B"], "parse error: strat hint '> B' has an empty side"),
        (["A B"], "parse error: strat hint 'A B' must contain '<' (above) or '>' (below)"),
        ("A<B", "parse error: strat hint 'A' must contain '<' (above) or '>' (below)"),
        ("<B", "parse error: strat hint '<' has an empty side"),
        ([("a", "b", "c")], TWO_ELEMENTS),
        ([["a"]], TWO_ELEMENTS),
        ([[]], TWO_ELEMENTS),
        ([(1, 2)], EACH_HINT),
        ([None], EACH_HINT),
        ([b"A<B"], EACH_HINT),
        ([["a", 2]], EACH_HINT),
        (["\ud800 < B"], EACH_HINT),
        ([("A", "B"), 7], EACH_HINT),
    ],
)
def test_ingest_spec_hint_refusals(hints, message):
    with pytest.raises(ValueError) as e:
        IngestSpec(strat_hints=hints)
    assert str(e.value) == message


def test_ingest_spec_hints_keep_order_and_duplicates():
    s = IngestSpec(strat_hints=iter(["B < C", ("A", "B"), "B < C"]))
    assert s.strat_hints == [("B", "C"), ("A", "B"), ("B", "C")]
    assert repr(s).splitlines()[2] == "  hints:    B < C, A < B, B < C"
    with pytest.raises(TypeError, match="not iterable"):
        IngestSpec(strat_hints=5)


@pytest.mark.parametrize(
    "unit,error,message",
    [
        ("", ValueError, "unit must be a non-empty, trimmed string"),
        (" m", ValueError, "unit must be a non-empty, trimmed string"),
        ("ft\u00a0", ValueError, "unit must be a non-empty, trimmed string"),
        ("Yards", ValueError, "unknown unit 'yards' (expected 'ft' or 'm')"),
        ("yd", ValueError, "unknown unit 'yd' (expected 'ft' or 'm')"),
    ],
)
def test_ingest_spec_unit_refusals(unit, error, message):
    with pytest.raises(error) as e:
        IngestSpec(unit=unit)
    assert str(e.value) == message


@pytest.mark.parametrize("unit", ["m", "M", "Metres", "meter", "METERS", "metre", "ft", "FEET", "foot"])
def test_ingest_spec_unit_words(unit):
    s = IngestSpec(unit=unit)
    assert s.unit == unit
    assert repr(s).splitlines()[3] == f"  unit:     {unit}"


def test_ingest_spec_argument_types_and_order():
    with pytest.raises(TypeError, match="'unit'"):
        IngestSpec(unit=5)
    with pytest.raises(TypeError, match="'aliases'"):
        IngestSpec(aliases=[("a", "b")])
    with pytest.raises(TypeError, match="'aliases'"):
        IngestSpec(aliases={"a": 1})
    # aliases, then unit's type, then the hints, then the unit word.
    with pytest.raises(TypeError, match="'aliases'"):
        IngestSpec(aliases=5, unit=5)
    with pytest.raises(TypeError, match="'unit'"):
        IngestSpec(strat_hints=["x"], unit=5)
    with pytest.raises(ValueError, match="strat hint"):
        IngestSpec(strat_hints=["x"], unit=" m")


def test_ingest_spec_dict_round_trip():
    s = IngestSpec(aliases={" GR ": "Gamma"}, strat_hints=["A < B", ("C", "D")], unit="Feet")
    d = s.to_dict()
    assert d == {
        "spec": "IngestSpec",
        "aliases": {"gr": "Gamma"},
        "strat_hints": [("A", "B"), ("C", "D")],
        "unit": "Feet",
    }
    assert list(d) == ["spec", "aliases", "strat_hints", "unit"]
    assert IngestSpec.from_dict(d) == s
    assert IngestSpec.from_dict({"spec": "NetSettings", "aliases": None, "unit": None, "x": 1}) == IngestSpec()


@pytest.mark.parametrize(
    "d,error",
    [
        ({"strat_hints": None}, TypeError),
        ({"aliases": [1]}, TypeError),
        ({"unit": 3}, TypeError),
        ({"unit": "yd"}, ValueError),
        ({"strat_hints": ["x"]}, ValueError),
    ],
)
def test_ingest_spec_from_dict_refusals(d, error):
    with pytest.raises(error):
        IngestSpec.from_dict(d)


def test_ingest_spec_from_dict_needs_a_dict():
    with pytest.raises(TypeError, match="'d'"):
        IngestSpec.from_dict([])


def test_ingest_spec_replace():
    s = IngestSpec(aliases={"a": "A"}, strat_hints=["X < Y"], unit="m")
    r = s.replace()
    assert r == s and r is not s
    assert s.replace(unit=None).unit == "m"
    assert s.replace(aliases={}).aliases == {}
    assert s.replace(aliases={"b": "B"}).aliases == {"b": "B"}
    assert s.replace(strat_hints=[("P", "Q")]).strat_hints == [("P", "Q")]
    assert s.replace(unit="ft") == IngestSpec(aliases={"a": "A"}, strat_hints=["X < Y"], unit="ft")
    with pytest.raises(ValueError, match="unknown unit"):
        s.replace(unit="yd")
    assert s.unit == "m"


def test_ingest_spec_equality():
    assert IngestSpec(unit="m") != IngestSpec(unit="M")
    assert IngestSpec(aliases={"a": "1", "b": "2"}) == IngestSpec(aliases={"B": "2", "A": "1"})
    assert IngestSpec(strat_hints=["A<B", "C<D"]) != IngestSpec(strat_hints=["C<D", "A<B"])
    assert (IngestSpec() == {}) is False
    with pytest.raises(TypeError):
        hash(IngestSpec())
    with pytest.raises(TypeError):
        IngestSpec() < IngestSpec()
