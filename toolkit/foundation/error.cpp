/*
 * Builds the toolkit's error values and their two renderings: a display text prefixed by kind,
 * composed once at construction, and a debug form assembled on request from the kind's name and
 * the bare detail.
 */
#include "toolkit/foundation/error.hpp"

#include <cstring>

namespace revazuv {

namespace {
const char* prefix_of(AlgoKind kind) noexcept {
    switch (kind) {
        case AlgoKind::EmptyInput: return "empty input: ";
        case AlgoKind::InvalidGeometry: return "invalid geometry: ";
        case AlgoKind::InvalidArgument: return "invalid argument: ";
        case AlgoKind::Io: return "I/O error: ";
        case AlgoKind::Parse: return "parse error: ";
        case AlgoKind::NotFound: return "not found: ";
    }
    return "";
}
}  // namespace

// The parameter has been moved from by the time text_ is built, so text_ reads detail_. That needs
// detail_ declared before text_, as members initialize in declaration order.
AlgoError::AlgoError(AlgoKind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), text_(prefix_of(kind) + detail_) {}

AlgoError AlgoError::io_errno(int err) { return io(os_error_text(err)); }

const char* algo_kind_name(AlgoKind kind) noexcept {
    switch (kind) {
        case AlgoKind::EmptyInput: return "EmptyInput";
        case AlgoKind::InvalidGeometry: return "InvalidGeometry";
        case AlgoKind::InvalidArgument: return "InvalidArgument";
        case AlgoKind::Io: return "Io";
        case AlgoKind::Parse: return "Parse";
        case AlgoKind::NotFound: return "NotFound";
    }
    return "?";
}

std::string AlgoError::debug() const { return std::string(algo_kind_name(kind_)) + "(\"" + detail_ + "\")"; }

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    // For ENOENT this gives "No such file or directory (os error 2)".
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace revazuv
