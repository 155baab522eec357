// Tops CSV files: a header naming the columns, then one formation top per record.
//
//   name,md
//   Top Reek,1590.5
#pragma once

#include <string>
#include <vector>

namespace revazuv {

// One record of a tops CSV file.
struct TopRecord {
    std::string name;  // the field as written (not trimmed)
    double md = 0;
};

namespace tops {

// Reads the records in file order. The columns are the first header fields equal
// to name_column and md_column byte for byte. Throws GeoError: Io when the file
// cannot be read; NotFound "tops CSV: column '{}'"; Parse for an unreadable header
// or record (through csv_error, "tops CSV '{path}': bad header" / "tops CSV
// '{path}': line {}: ..."), a missing field ("tops CSV '{path}': line {}: missing
// name" / "... missing md") or an MD that is not a number ("tops CSV '{path}': line
// {}: bad md '{}': {}"). Lines count from 1, the header's included.
std::vector<TopRecord> load(const std::string& path, const std::string& name_column, const std::string& md_column);

}  // namespace tops
}  // namespace revazuv
