/*
 * Builds the texts of GeoError. The display text is composed once, in the constructor, so what()
 * can return a pointer into the object without allocating. prefix_of supplies the wording users
 * see, while geo_kind_name supplies the variant names that debug() prints.
 */
#include "foundation/error.hpp"

namespace revazuv {

namespace {
const char* prefix_of(GeoKind kind) noexcept {
    switch (kind) {
        case GeoKind::Io: return "I/O error: ";
        case GeoKind::Parse: return "parse error: ";
        case GeoKind::Format: return "unsupported format: ";
        case GeoKind::GeometryMismatch: return "geometry mismatch: ";
        case GeoKind::GeometryInference: return "geometry inference failed: ";
        case GeoKind::NotFound: return "not found: ";
        case GeoKind::OutOfRange: return "out of range: ";
        case GeoKind::Unsupported: return "unsupported: ";
        case GeoKind::Unit: return "unit error: ";
        // A toolkit error's text is taken over whole, so no prefix is added.
        case GeoKind::Tools: return "";
    }
    return "";
}
}  // namespace

// text_ reads the member detail_, as the parameter has been moved from; this relies on detail_
// being declared before text_.
GeoError::GeoError(GeoKind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), text_(prefix_of(kind) + detail_) {}

// Members initialize in declaration order: detail_ is copied before tools is moved into algo_, and
// text_ then reads algo_.
GeoError::GeoError(AlgoError tools)
    : kind_(GeoKind::Tools), detail_(tools.detail()), algo_(std::move(tools)), text_(algo_->text()) {}

GeoError GeoError::io_errno(int err) { return io(os_error_text(err)); }

const char* geo_kind_name(GeoKind kind) noexcept {
    switch (kind) {
        case GeoKind::Io: return "Io";
        case GeoKind::Parse: return "Parse";
        case GeoKind::Format: return "Format";
        case GeoKind::GeometryMismatch: return "GeometryMismatch";
        case GeoKind::GeometryInference: return "GeometryInference";
        case GeoKind::NotFound: return "NotFound";
        case GeoKind::OutOfRange: return "OutOfRange";
        case GeoKind::Unsupported: return "Unsupported";
        case GeoKind::Unit: return "Unit";
        case GeoKind::Tools: return "Tools";
    }
    return "?";
}

std::string GeoError::debug() const {
    if (kind_ == GeoKind::Tools) return "Tools(" + algo_->debug() + ")";
    return std::string(geo_kind_name(kind_)) + "(\"" + detail_ + "\")";
}

}  // namespace revazuv
