// Helpers shared by the reader tests: catching a GeoError, scratch files, the
// folder of real outside files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/error.hpp"

namespace revazuv::testing_io {

// Runs f, which must throw a GeoError, and returns it.
template <class F>
GeoError catch_geo(F&& f) {
    try {
        f();
    } catch (const GeoError& e) {
        return e;
    }
    ADD_FAILURE() << "no GeoError thrown";
    return GeoError::io("no error");
}

// A fresh scratch directory per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "scratch";
        dir_ = std::filesystem::temp_directory_path() / ("revazuv_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(std::string_view file) const { return (dir_ / file).string(); }
    std::string write(std::string_view file, std::string_view bytes) const {
        std::string p = path(file);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Path of a file under the shared folder of real outside files, or empty when
// the folder is absent (the test then skips).
inline std::string shared_file(std::string_view rel) {
#ifdef REVAZUV_SHARED_DATA
    std::filesystem::path p = std::filesystem::path(REVAZUV_SHARED_DATA) / rel;
    if (std::filesystem::exists(p)) return p.string();
#endif
    (void)rel;
    return {};
}

#define REVAZUV_SHARED_OR_SKIP(var, rel)                                    \
    const std::string var = ::revazuv::testing_io::shared_file(rel);        \
    if (var.empty()) GTEST_SKIP() << "shared data file absent: " << (rel)

}  // namespace revazuv::testing_io
