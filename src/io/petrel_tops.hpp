// Petrel well-tops ASCII exports: a header that ends at "END HEADER", then one pick
// per line as blank-separated tokens (double quotes group blanks into a token).
//
//   BEGIN HEADER
//   X
//   ...
//   END HEADER
//   456000 6780000 -1500 0 0 0 1525.5 0 Horizon "Top A" W-1
#pragma once

#include <string>
#include <vector>

namespace revazuv {

// One pick of a Petrel well-tops file (tokens 11, 10, 9 and 7 of its line).
struct PetrelTop {
    std::string well;
    std::string name;  // the surface or top name
    std::string kind;  // the pick type, such as Horizon
    double md = 0;
};

namespace petrel_tops {

// Reads the picks in file order. Lines with fewer than 11 tokens and lines whose
// MD is not a finite number or is the missing-value marker -999 (within 1e-6) are
// skipped; a file without an "END HEADER" line has no picks. Throws GeoError::Io
// only, when the file cannot be read.
std::vector<PetrelTop> load(const std::string& path);

}  // namespace petrel_tops
}  // namespace revazuv
