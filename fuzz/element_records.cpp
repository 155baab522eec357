// Persisted element records as a project section holds them: the first byte picks
// the kind, the second the record version, the rest is the payload. A record that
// decodes is put through a few operations that walk its data.
#include <cstdint>
#include <span>

#include "core/surface/mesh_resample.hpp"
#include "core/points/points.hpp"
#include "core/points/polygons.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/surface_convert.hpp"
#include "core/surface/surface_from_points.hpp"
#include "core/surface/tri_surface.hpp"
#include "core/well/well.hpp"
#include "harness.hpp"
#include "io/irap.hpp"

// Uses two leading bytes to choose a decoder and a record version, then feeds the remaining bytes
// to that decoder. The outer guard ends the run quietly when decoding fails, so the follow-up
// operations see only decoded elements. Their results are discarded; what matters is how they end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    // Both selector bytes must be present; an input of exactly two bytes still reaches a decoder,
    // with an empty payload.
    if (size < 2) return 0;
    // The remainder limits versions to 0 through 3, so a byte of 6 gives version 2.
    const std::uint32_t version = data[1] % 4;
    const std::span<const std::uint8_t> payload(data + 2, size - 2);
    const Lattice small{0, 0, 10, 10, 3, 3, 0, false};
    fuzz::expect_library_errors([&] {
        switch (data[0] % 6) {
            case 0: {
                // The next three calls share the outer guard, so a library error in one skips the
                // rest of this case.
                const Surface s = Surface::from_payload(version, payload);
                s.smooth(1);
                s.edge();
                irap::format_irap_classic(s.geom, s.values);
                fuzz::expect_library_errors([&] { intersection_mesh(s); });
                break;
            }
            case 1: {
                const StructuredMeshSurface s = StructuredMeshSurface::from_payload(version, payload);
                // Separate guards let the resampling run even when the triangulation fails.
                fuzz::expect_library_errors([&] { s.to_tri_surface(); });
                fuzz::expect_library_errors([&] { resample(s, small, GridMethod::Nearest); });
                break;
            }
            case 2: {
                const TriSurface s = TriSurface::from_payload(version, payload);
                fuzz::expect_library_errors([&] { resample(s, small, GridMethod::InverseDistance); });
                break;
            }
            case 3: {
                const PointSet s = PointSet::from_payload(version, payload);
                fuzz::expect_library_errors([&] { to_structured_surface(s, GeometryEdge::Occupied, 0.001); });
                break;
            }
            case 4: PolygonSet::from_payload(version, payload); break;
            default: Well::from_payload(version, payload); break;
        }
    });
    return 0;
}
