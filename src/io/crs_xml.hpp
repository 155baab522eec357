// The coordinate-reference label of a small CRS-metadata XML file, found by plain
// text search (no XML parser: the files are tiny and often not well-formed):
//
//   <?xml version="1.0"?>
//   <CrsMeta><Label>ED50 / UTM zone 31N</Label></CrsMeta>
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace revazuv::crsmeta {

// The label: the first of <label>, <crs>, label="..." and name="..." that is
// present (ASCII case ignored), trimmed, with the five predefined XML entities
// decoded once. Throws GeoError::Io when the file cannot be read, and
// GeoError::Parse "crsmeta '{path}': no CRS label found" when nothing or only
// blanks was found.
std::string load_label(const std::string& path);

// The text between the first "<tag>" (no attributes) and the next "</tag>", as
// written; tag names compare ignoring ASCII case.
std::optional<std::string_view> tag_value(std::string_view text, std::string_view tag);

// The non-empty value of attr="..." or, failing that, attr='...', as written; the
// attribute name compares ignoring ASCII case and may end a longer name.
std::optional<std::string_view> attr_value(std::string_view text, std::string_view attr);

}  // namespace revazuv::crsmeta
