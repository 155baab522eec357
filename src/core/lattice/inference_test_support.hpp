// Test helper for the geometry-inference refusals.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/error.hpp"

namespace revazuv::testfix {

// The display text of the GeometryInference error f throws ("<no error>" when it
// throws none); any other error kind fails the test.
inline std::string inference_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::GeometryInference) << e.what();
        return e.what();
    }
    return "<no error>";
}

}  // namespace revazuv::testfix
