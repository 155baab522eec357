// Test helpers for the readers: a scratch directory and the shared real files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace revazuv::iotest {

// A fresh directory under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            dir_ = base / ("revazuv-io-" + std::to_string(rd()) + std::to_string(rd()));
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
        auto p = dir_ / name;
        std::ofstream f(p, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// Path of a file in the shared folder of real files, or empty when the folder is absent.
inline std::string shared_data(const std::string& rel) {
#ifdef REVAZUV_SHARED_DATA
    std::filesystem::path p = std::filesystem::path(REVAZUV_SHARED_DATA) / rel;
    if (std::filesystem::exists(p)) return p.string();
#endif
    (void)rel;
    return {};
}

}  // namespace revazuv::iotest
