#include "io/tops_csv.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/csv.hpp"
#include "io/text_file.hpp"

namespace revazuv::tops {

std::vector<TopRecord> load(const std::string& path, const std::string& name_column, const std::string& md_column) {
    // The CSV reader reads bytes (UTF-8 or Latin-1, see text_file.hpp), and the texts
    // that leave (header names for comparison, names, messages) are converted to UTF-8.
    const FileBytes file = read_file_bytes(path);
    const TextBytes text = text_bytes(file.view());
    const TextEncoding enc = text.encoding;
    const std::string_view bytes = text.bytes;
    auto reader = csv::Reader::from_bytes(bytes, csv::Encoding::Bytes);
    const csv::Record* header = nullptr;
    try {
        header = &reader.header();
    } catch (const csv::Error& e) {
        throw csv_error(fmt::format("tops CSV '{}': bad header", path), e);
    }
    auto column = [&](const std::string& wanted) {
        for (std::size_t k = 0; k < header->size(); ++k)
            if (enc.to_utf8((*header)[k]) == wanted) return k;
        throw GeoError::not_found(fmt::format("tops CSV: column '{}'", wanted));
    };
    const std::size_t name_col = column(name_column);
    const std::size_t md_col = column(md_column);

    // Record errors name the file and the record's 1-based line, so a bad pick can be
    // found in a folder of tops files.
    std::vector<TopRecord> out;
    csv::Record rec;
    for (;;) {
        try {
            if (!reader.read_record(rec)) break;
        } catch (const csv::Error& e) {
            throw csv_error(fmt::format("tops CSV '{}'", path), e);  // the reader's text starts with the line
        }
        auto name = rec.get(name_col);
        if (!name) throw GeoError::parse(fmt::format("tops CSV '{}': line {}: missing name", path, rec.line()));
        auto md = rec.get(md_col);
        if (!md) throw GeoError::parse(fmt::format("tops CSV '{}': line {}: missing md", path, rec.line()));
        auto r = parse_f64(enc.trim(*md));
        if (!r.ok())
            throw GeoError::parse(fmt::format("tops CSV '{}': line {}: bad md '{}': {}", path, rec.line(),
                                              enc.to_utf8(*md), r.message()));
        out.push_back(TopRecord{enc.to_utf8(*name), r.value});
    }
    return out;
}

}  // namespace revazuv::tops
