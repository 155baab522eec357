// The core error: a tagged value with ten kinds. what() is the display text.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/foundation/error.hpp"

namespace revazuv {

enum class GeoKind : std::uint8_t {
    Io,
    Parse,
    Format,
    GeometryMismatch,
    GeometryInference,
    NotFound,
    OutOfRange,
    Unsupported,
    Unit,
    Tools,
};

class GeoError : public std::exception {
public:
    GeoError(GeoKind kind, std::string detail);
    // A toolkit error carried unchanged (same text, no second prefix).
    explicit GeoError(AlgoError tools);

    static GeoError io(std::string detail) { return {GeoKind::Io, std::move(detail)}; }
    static GeoError io_errno(int err);
    static GeoError parse(std::string detail) { return {GeoKind::Parse, std::move(detail)}; }
    static GeoError format(std::string detail) { return {GeoKind::Format, std::move(detail)}; }
    static GeoError geometry_mismatch(std::string detail) { return {GeoKind::GeometryMismatch, std::move(detail)}; }
    static GeoError geometry_inference(std::string detail) { return {GeoKind::GeometryInference, std::move(detail)}; }
    static GeoError not_found(std::string detail) { return {GeoKind::NotFound, std::move(detail)}; }
    static GeoError out_of_range(std::string detail) { return {GeoKind::OutOfRange, std::move(detail)}; }
    static GeoError unsupported(std::string detail) { return {GeoKind::Unsupported, std::move(detail)}; }
    static GeoError unit(std::string detail) { return {GeoKind::Unit, std::move(detail)}; }
    static GeoError tools(AlgoError e) { return GeoError(std::move(e)); }

    GeoKind kind() const noexcept { return kind_; }
    // The payload text (for Tools: the AlgoError's detail).
    const std::string& detail() const noexcept { return detail_; }
    const std::optional<AlgoError>& algo() const noexcept { return algo_; }
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const noexcept { return text_; }
    // Diagnostic form: variant name and the payload's diagnostic form in parentheses.
    std::string debug() const;

private:
    GeoKind kind_;
    std::string detail_;
    std::optional<AlgoError> algo_;
    std::string text_;
};

const char* geo_kind_name(GeoKind kind) noexcept;

// A broken internal invariant. The bindings turn it into the panic exception.
class InternalError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Runs f and turns a toolkit AlgoError into GeoError::Tools.
template <class F>
decltype(auto) with_tools(F&& f) {
    try {
        return f();
    } catch (AlgoError& e) {
        throw GeoError(std::move(e));
    }
}

}  // namespace revazuv
