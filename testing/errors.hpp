// Test support for the layers above the toolkit: catching the GeoError a call throws.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/error.hpp"

namespace revazuv::test_support {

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

}  // namespace revazuv::test_support
