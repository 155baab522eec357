// Test support: scratch directories, the shared real files, reading a file back.
// Needs only the standard library and GoogleTest, so every layer's tests use it.
#pragma once

#include <gtest/gtest.h>

#include "testing/shared_data.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace revazuv::test_support {

// A fresh directory under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            dir_ = base / ("revazuv-test-" + std::to_string(rd()) + std::to_string(rd()));
            if (std::filesystem::create_directory(dir_)) break;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes the bytes to a file of that name and returns its path.
    std::string write(const std::string& name, std::string_view bytes) const {
        const auto p = dir_ / name;
        std::ofstream f(p, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    const std::filesystem::path& dir() const noexcept { return dir_; }
    // The names in the directory, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(dir_)) names.push_back(f.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path dir_;
};

// A GoogleTest fixture owning a fresh TempDir per test, for tests that write files
// and then check what a write left behind.
class TempDirTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return tmp_.path(name); }
    std::vector<std::string> listing() const { return tmp_.listing(); }

    TempDir tmp_;
    const std::filesystem::path& dir_ = tmp_.dir();
};

// Path of a file in the shared folder of real files, or empty when it is absent.
inline std::string shared_data(const std::string& rel) {
    const std::filesystem::path p = shared_data_root() / rel;
    if (std::filesystem::exists(p)) return p.string();
    return {};
}

// The whole content of a file; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace revazuv::test_support

// Declares `var`, the path of a shared real file; when it is absent, skips the test (or
// fails it under CI=true, see shared_data.hpp).
#define REVAZUV_SHARED_OR_SKIP(var, rel)                               \
    const std::string var = ::revazuv::test_support::shared_data(rel); \
    if (var.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared data file absent: " << (rel)
