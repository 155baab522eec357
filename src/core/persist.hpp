// How a dataset becomes a project section and is rebuilt from one.
// Used by static dispatch only: each dataset type provides these members.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>

#include "toolkit/container/format.hpp"

namespace revazuv {

template <class T>
concept Persistable = requires(const T& t, std::uint32_t version, std::span<const std::uint8_t> payload) {
    { t.element_name() } -> std::convertible_to<std::string>;
    { t.to_section() } -> std::same_as<format::Section>;
    { T::from_payload(version, payload) } -> std::same_as<T>;
};

}  // namespace revazuv
