// Iso-lines and value layers of surfaces decoded from element records: the first byte
// picks the kind (regular, structured, triangulated), the second the record version,
// the third the layer's stride and the interval, the rest is the payload.
#include <span>

#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"
#include "core/surface/value_layer.hpp"
#include "harness.hpp"

// Decodes the payload as one of three surface types, then builds value layers and iso-lines from
// it. The outer guard covers decoding, so a payload the library refuses ends the input there. Each
// builder call has its own guard, so a refusal in the value layer still lets the iso-line calls
// run on the same surface.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    // Exactly three bytes pass, with an empty payload.
    if (size < 3) return 0;
    const std::uint32_t version = data[1] % 4;
    // The third byte feeds three settings: 0x8A (138) gives stride 138 % 5 = 3, interval index 17
    // % 8 = 1, so 0.5, and a set top bit, so simplify 0.5. Stride 0 occurs too.
    const std::uint64_t stride = data[2] % 5;
    static constexpr double kIntervals[] = {1.0, 0.5, 10.0, 1e-3, 250.0, 1e-9, 3.0, 0.1};
    const double interval = kIntervals[(data[2] >> 3) % 8];
    const std::optional<double> simplify = data[2] & 0x80 ? std::optional<double>(0.5) : std::nullopt;
    const std::span<const std::uint8_t> payload(data + 3, size - 3);
    const std::vector<double> levels{0.0, 100.0, 101.5, -1.0};
    fuzz::expect_library_errors([&] {
        switch (data[0] % 3) {
            case 0: {
                const Surface s = Surface::from_payload(version, payload);
                fuzz::expect_library_errors([&] { value_layer(s, std::nullopt, stride); });
                fuzz::expect_library_errors([&] { iso_lines(s, interval, std::nullopt, std::nullopt, simplify); });
                fuzz::expect_library_errors([&] { iso_lines(s, std::nullopt, levels, std::nullopt, std::nullopt); });
                break;
            }
            case 1: {
                const StructuredMeshSurface s = StructuredMeshSurface::from_payload(version, payload);
                fuzz::expect_library_errors([&] { s.value_layer(std::nullopt, stride); });
                fuzz::expect_library_errors([&] { s.iso_lines(interval, std::nullopt, std::nullopt, simplify); });
                break;
            }
            default: {
                const TriSurface s = TriSurface::from_payload(version, payload);
                fuzz::expect_library_errors([&] { s.value_layer(std::nullopt, stride); });
                // Interval and explicit levels go in together here, while the regular surface gets
                // them in separate calls.
                fuzz::expect_library_errors([&] { s.iso_lines(interval, levels, std::nullopt, simplify); });
                break;
            }
        }
    });
    return 0;
}
