// The CSV reader in both encodings, record by record, and the points CSV reader
// (columns x, y and z) on the same bytes.
#include "harness.hpp"
#include "io/csv.hpp"
#include "io/csv_points.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string_view bytes = fuzz::as_text(data, size);
    for (const csv::Encoding enc : {csv::Encoding::Utf8, csv::Encoding::Bytes}) {
        try {
            csv::Reader reader = csv::Reader::from_bytes(bytes, enc);
            reader.header();
            csv::Record rec;
            while (reader.read_record(rec)) {}
        } catch (const csv::Error&) {
            // The reader's own failure, turned into a GeoError by its callers.
        }
    }
    const std::string path = fuzz::Scratch::get().write("input.csv", bytes);
    std::vector<std::string> warnings;  // the cells that are not numbers, said in one text
    fuzz::expect_library_errors([&] { csv_points::load(path, "x", "y", "z", &warnings); });
    return 0;
}
