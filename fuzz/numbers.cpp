// The fast number paths against the general ones: every decimal the grid readers
// take in place (fast_decimal::scan_short_decimal, the IRAP block reader) must read
// bit for bit as parse_f64 reads it, and fast_decimal::append_short must write exactly the
// text append_num writes, which parse_f64 reads back to the same bits.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text.hpp"
#include "harness.hpp"
#include "foundation/fast_decimal.hpp"
#include "io/irap_stream.hpp"

namespace {

using namespace revazuv;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_written(double v) {
    std::string fast, general;
    fast_decimal::append_short(fast, v);
    append_num(general, v);
    if (fast != general) std::abort();
    const NumParse<double> back = parse_f64(general);
    if (!back.ok() || !(same_bits(back.value, v) || (std::isnan(v) && std::isnan(back.value)))) std::abort();
}

// parse_f64 of a token the fast path took: it must agree to the bit.
void check_read(std::string_view token, double fast) {
    const NumParse<double> r = parse_f64(token);
    if (!r.ok() || !same_bits(r.value, fast)) std::abort();
}

struct Collect {
    std::vector<double>* out;
    void operator()(double v) const { out->push_back(v); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    // The whole input as one number.
    const char* p = text.data();
    double v;
    if (fast_decimal::scan_short_decimal(p, text.data() + text.size(), v) && p == text.data() + text.size())
        check_read(text, v);
    const NumParse<double> whole = parse_f64(text);
    if (whole.ok()) check_written(whole.value);
    if (size == sizeof(double)) {
        std::memcpy(&v, data, sizeof v);
        check_written(v);
    }

    // The input as blank-separated tokens through the IRAP block reader: the k-th
    // value it hands on is the k-th token's.
    std::vector<std::string_view> tokens;
    for (std::size_t k = 0; k < text.size();) {
        if (irap::plain_decimal::ascii_blank(text[k])) {
            ++k;
            continue;
        }
        const std::size_t start = k;
        while (k < text.size() && !irap::plain_decimal::ascii_blank(text[k])) ++k;
        tokens.push_back(text.substr(start, k - start));
    }
    std::string padded = " ";
    padded.append(text);
    padded.append(2 * irap::plain_decimal::kRunRoom, ' ');
    const char* at = padded.data() + 1;
    std::vector<double> values;
    Collect sink{&values};
    bool refused = false;
    const std::size_t done = irap::plain_decimal::run(at, padded.data() + padded.size(), tokens.size(), sink, refused);
    if (done != values.size() || done > tokens.size()) std::abort();
    for (std::size_t k = 0; k < done; ++k) check_read(tokens[k], values[k]);
    return 0;
}
