// Toolkit error: a tagged value with six kinds; what() is the display text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace revazuv {

enum class AlgoKind : std::uint8_t {
    EmptyInput = 0,
    InvalidGeometry = 1,
    InvalidArgument = 2,
    Io = 3,
    Parse = 4,
    NotFound = 5,
};

class AlgoError : public std::exception {
public:
    AlgoError(AlgoKind kind, std::string detail);

    static AlgoError empty_input(std::string detail) { return {AlgoKind::EmptyInput, std::move(detail)}; }
    static AlgoError invalid_geometry(std::string detail) { return {AlgoKind::InvalidGeometry, std::move(detail)}; }
    static AlgoError invalid_argument(std::string detail) { return {AlgoKind::InvalidArgument, std::move(detail)}; }
    static AlgoError io(std::string detail) { return {AlgoKind::Io, std::move(detail)}; }
    // I/O error from the current errno (the operating system's description).
    static AlgoError io_errno(int err);
    static AlgoError parse(std::string detail) { return {AlgoKind::Parse, std::move(detail)}; }
    static AlgoError not_found(std::string detail) { return {AlgoKind::NotFound, std::move(detail)}; }

    AlgoKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // Display text, e.g. "empty input: stats: no data".
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const noexcept { return text_; }
    // Diagnostic form: kind name followed by the detail in parentheses.
    std::string debug() const;

private:
    AlgoKind kind_;
    std::string detail_;
    std::string text_;
};

const char* algo_kind_name(AlgoKind kind) noexcept;

// Description of an operating-system error number, as the system words it.
std::string os_error_text(int err);

}  // namespace revazuv
