/*
 * Checks a whole GeoJSON text, parses it into a document tree and walks the tree, turning it into
 * calls on a VectorEvents sink. The steps run in a fixed order: UTF-8 validity, nesting depth,
 * parsing, walking. Bad encoding or syntax is therefore reported before the first event, while a
 * structural error can surface after the sink has already received some. The walk narrows from the
 * root through features and geometries to single positions, and the failures it finds leave as
 * geojson::Error.
 */
#include "io/geojson.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/text.hpp"

namespace revazuv::geojson {

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(std::string msg) { throw Error(std::move(msg)); }

// Refuses text whose arrays and objects nest deeper than kMaxDepth, before any
// parser sees it.
void check_depth(std::string_view text) {
    int depth = 0;
    // Brackets inside strings do not count: {"a":"[["} has depth 1.
    bool in_string = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string. A backslash at the very
            // end moves k past the size, which the loop condition handles.
            if (c == '\\')
                ++k;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
        } else if (c == ']' || c == '}') {
            // Can fall below zero on unbalanced text; the parser later stops at that stray
            // bracket, before anything nested behind it.
            --depth;
        }
    }
}

// The pointer refers into the document and is null when the name is absent; a member holding JSON
// null still gives a non-null pointer.
const Json* member(const Json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

std::string type_of(const Json& obj, std::string_view what) {
    if (!obj.is_object()) fail(fmt::format("{} is not an object", what));
    const Json* t = member(obj, "type");
    if (t == nullptr) fail(fmt::format("{} has no \"type\" member", what));
    if (!t->is_string()) fail(fmt::format("{} \"type\" is not a string", what));
    return t->get<std::string>();
}

class Walker {
public:
    explicit Walker(VectorEvents& sink) : sink_(sink) {}

    void top(const Json& doc) {
        const std::string type = type_of(doc, "top-level value");
        if (type == "FeatureCollection") {
            const Json* features = member(doc, "features");
            if (features == nullptr || !features->is_array()) fail("FeatureCollection has no \"features\" array");
            for (const Json& f : *features) {
                // Features are checked one at a time, so those before a bad one have already
                // reached the sink.
                if (type_of(f, "feature") != "Feature") fail("FeatureCollection member is not a Feature");
                feature(f);
            }
        } else if (type == "Feature") {
            feature(doc);
        } else {
            // Any other type is tried as a bare geometry, which refuses unknown names.
            geometry(doc);
        }
    }

private:
    VectorEvents& sink_;

    void feature(const Json& f) {
        const Json* props = member(f, "properties");
        const Json* geom = member(f, "geometry");
        // An explicit null counts as absent. With both members absent the feature produces no
        // events, while empty properties {} still give a start and an end.
        if (props != nullptr && props->is_null()) props = nullptr;
        if (geom != nullptr && geom->is_null()) geom = nullptr;
        if (props != nullptr && !props->is_object()) fail("Feature \"properties\" is neither an object nor null");
        if (props == nullptr && geom == nullptr) return;
        sink_.feature_start();
        if (props != nullptr) {
            // Object members come in ascending byte order of their names.
            for (auto it = props->begin(); it != props->end(); ++it) {
                const Json& v = it.value();
                PropertyValue pv;
                switch (v.type()) {
                    // This continues the for loop, so a null property is not reported.
                    case Json::value_t::null: continue;
                    case Json::value_t::boolean:
                        pv.kind = PropertyValue::Kind::Bool;
                        pv.b = v.get<bool>();
                        break;
                    // The parser stores non-negative integers as unsigned, so -3 arrives here, 3
                    // as UInt and 3.0 as Float. Integers too large for 64 bits also become Float.
                    case Json::value_t::number_integer:
                        pv.kind = PropertyValue::Kind::Int;
                        pv.i = v.get<std::int64_t>();
                        break;
                    case Json::value_t::number_unsigned:
                        pv.kind = PropertyValue::Kind::UInt;
                        pv.u = v.get<std::uint64_t>();
                        break;
                    case Json::value_t::number_float:
                        pv.kind = PropertyValue::Kind::Float;
                        pv.f = v.get<double>();
                        break;
                    // Strings, arrays and objects are reported by name and kind only, without
                    // their value.
                    default: pv.kind = PropertyValue::Kind::Other; break;
                }
                sink_.property(it.key(), pv);
            }
        }
        if (geom != nullptr) geometry(*geom);
        sink_.feature_end();
    }

    static double number(const Json& v) {
        if (!v.is_number()) fail("position holds a value that is not a number");
        return v.get<double>();
    }

    void position(const Json& p) {
        if (!p.is_array()) fail("position is not an array");
        if (p.size() < 2) fail("position with fewer than two numbers");
        // Checks every entry before the sink hears of the position: [1, 2, 3, "m"] is refused,
        // while [1, 2, 3, 4] passes and its fourth number is dropped.
        for (const Json& v : p) number(v);
        std::optional<double> third;
        if (p.size() >= 3) third = number(p[2]);
        sink_.coordinate(number(p[0]), number(p[1]), third);
    }

    static const Json& array_of(const Json& v, std::string_view what) {
        if (!v.is_array()) fail(fmt::format("{} is not an array", what));
        return v;
    }

    void line(const Json& positions) {
        // The array check comes after this event, so a throw here or in a position leaves the line
        // open with no closing event.
        sink_.line_start();
        for (const Json& p : array_of(positions, "line string")) position(p);
        sink_.line_end();
    }

    void polygon(const Json& rings) {
        // Each ring is sent as an ordinary line between the polygon events; the role passed here
        // marks the first ring as the outer one.
        sink_.polygon_start(VectorEvents::RingRoles::FirstOuter);
        for (const Json& r : array_of(rings, "polygon")) line(r);
        sink_.polygon_end();
    }

    void geometry(const Json& g) {
        const std::string type = type_of(g, "geometry");
        if (type == "GeometryCollection") {
            const Json* members = member(g, "geometries");
            if (members == nullptr) fail("GeometryCollection has no \"geometries\" member");
            // Depth is bounded by check_depth, so this recursion is too.
            for (const Json& m : array_of(*members, "\"geometries\"")) geometry(m);
            return;
        }
        const Json* coords = member(g, "coordinates");
        if (coords == nullptr) fail(fmt::format("{} has no \"coordinates\" member", type));
        if (type == "Point") {
            // A single point is a bare coordinate event with no start or end around it.
            position(*coords);
        } else if (type == "MultiPoint") {
            sink_.multipoint_start();
            for (const Json& p : array_of(*coords, "MultiPoint coordinates")) position(p);
            sink_.multipoint_end();
        } else if (type == "LineString") {
            line(*coords);
        } else if (type == "MultiLineString") {
            // The parts arrive as separate lines with nothing around them, just as MultiPolygon
            // and GeometryCollection members do; only MultiPoint has its own start and end.
            for (const Json& l : array_of(*coords, "MultiLineString coordinates")) line(l);
        } else if (type == "Polygon") {
            polygon(*coords);
        } else if (type == "MultiPolygon") {
            for (const Json& p : array_of(*coords, "MultiPolygon coordinates")) polygon(p);
        } else {
            fail(fmt::format("unknown geometry type '{}'", type));
        }
    }
};

}  // namespace

void read(std::string_view text, VectorEvents& sink) {
    if (!is_valid_utf8(text)) fail("stream did not contain valid UTF-8");
    check_depth(text);
    Json doc;
    try {
        doc = Json::parse(text);
    } catch (const Json::exception& e) {
        // Turns the parser's exception into geojson::Error, keeping its text.
        fail(e.what());
    }
    // Stays outside the try block, so exceptions thrown by the sink pass through unchanged.
    Walker(sink).top(doc);
}

}  // namespace revazuv::geojson
