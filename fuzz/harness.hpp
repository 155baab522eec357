// Shared pieces of the fuzz harnesses. Each harness hands the bytes of one input to
// the library: the library's own error types are a normal answer and are swallowed
// here; anything else (another exception, a crash, a sanitizer report, a hang) is a
// finding. The same sources build the libFuzzer targets (clang, make fuzz) and the
// plain replay programs that make test runs over the saved corpora.
//
// Design notes and the measurements behind them: docs/design/input_bounds.md.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/error.hpp"
#include "toolkit/foundation/error.hpp"

namespace revazuv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Runs f; a GeoError or an AlgoError (the library's documented failures) ends it
// quietly. Everything else propagates and ends the process: a finding.
template <class F>
void expect_library_errors(F&& f) {
    try {
        f();
    } catch (const GeoError&) {
    } catch (const AlgoError&) {}
}

// A private scratch folder for the inputs that the readers take by path, made once
// per process and removed at exit.
class Scratch {
public:
    static Scratch& get() {
        static Scratch s;
        return s;
    }
    // Writes bytes to `name` in the folder and returns its path.
    std::string write(const std::string& name, std::string_view bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) std::abort();  // the harness itself cannot work
        return path;
    }
    // The path of `name` in the folder.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Removes `name` from the folder (no error when absent).
    void remove(const std::string& name) {
        std::error_code ec;
        std::filesystem::remove(dir_ + "/" + name, ec);
    }
    const std::string& dir() const noexcept { return dir_; }

private:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/revazuv-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

}  // namespace revazuv::fuzz
