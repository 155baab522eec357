// The project's length unit: a plain label, never converted.
#pragma once

#include <optional>
#include <string_view>

namespace revazuv {

enum class Unit : unsigned char { Feet = 0, Metres = 1 };

// Variant name as stored in JSON: "Feet" or "Metres".
constexpr std::string_view unit_variant_name(Unit u) noexcept { return u == Unit::Feet ? "Feet" : "Metres"; }
inline std::optional<Unit> unit_from_variant_name(std::string_view s) noexcept {
    if (s == "Feet") return Unit::Feet;
    if (s == "Metres") return Unit::Metres;
    return std::nullopt;
}
// User-facing label: "ft" or "m".
constexpr std::string_view unit_label(Unit u) noexcept { return u == Unit::Feet ? "ft" : "m"; }

}  // namespace revazuv
