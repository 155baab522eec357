// A GoogleTest fixture owning a fresh temporary directory per test, for tests that
// write files and then check what a write left behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace revazuv::testing_support {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/revazuv-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // The names in the test's directory, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(dir_)) names.push_back(f.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
};

}  // namespace revazuv::testing_support
