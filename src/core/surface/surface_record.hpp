// The persisted records of the three surface kinds and their project sections.
//
// Each kind is one section whose kind and name are its element name ("surface",
// "structured_mesh", "tri_surface"), with no tags. Version 2 is written; versions 1
// and 2 are read. A version-2 record holds, in order: the lattice geometry (regular)
// or the full shell record (mesh kinds), the primary values (a grid array, or a
// counted list of floats for the triangulated kind), the optional primary metadata,
// the lanes (a counted map of name and lane record, in lane order) and the history.
// A version-1 record has no metadata: geometry or shell, values, lanes as bare value
// arrays, history.
//
// The members element_name, to_section and from_payload of Surface,
// StructuredMeshSurface and TriSurface are defined in surface_record.cpp; this header
// adds the record hooks of serial::to_bytes (the version-2 record of the surface as
// it is in memory) and the texts of the section kinds.
#pragma once

#include <cstdint>

#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"
#include "io/serial.hpp"

namespace revazuv {

namespace surface_record {

inline constexpr const char* kSurfaceKind = "surface";
inline constexpr const char* kStructuredKind = "structured_mesh";
inline constexpr const char* kTriKind = "tri_surface";
// The schema version written.
inline constexpr std::uint32_t kSchemaVersion = 2;

}  // namespace surface_record

// The version-2 records. Throw GeoError::Parse "serialize: {}" when a text of the
// surface (lane name, metadata, history, the shell's edge) is not valid UTF-8, since
// such a record could never be read back.
void encode_record(serial::Encoder& e, const Surface& s);
void encode_record(serial::Encoder& e, const StructuredMeshSurface& s);
void encode_record(serial::Encoder& e, const TriSurface& s);

}  // namespace revazuv
