#include "io/petrel_tops.hpp"

#include <cmath>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/text_file.hpp"

namespace revazuv::petrel_tops {

namespace {

constexpr double kMissing = -999.0;
constexpr double kMissingTolerance = 1e-6;

// Splits a body line into tokens: a double quote toggles quoting and is dropped,
// a blank outside quotes ends a token, and only non-empty tokens are kept (so ""
// yields no token). Reuses the strings of `tokens`; returns the token count.
std::size_t tokenize(std::string_view line, const TextEncoding& enc, std::vector<std::string>& tokens) {
    std::size_t n = 0;
    bool quoted = false;
    auto current = [&]() -> std::string& {
        if (n == tokens.size()) tokens.emplace_back();
        return tokens[n];
    };
    current().clear();
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && enc.is_blank(c)) {
            if (!tokens[n].empty()) {
                ++n;
                current().clear();
            }
        } else {
            tokens[n].push_back(c);
        }
    }
    if (!tokens[n].empty()) ++n;
    return n;
}

}  // namespace

std::vector<PetrelTop> load(const std::string& path) {
    const FileBytes file = read_file_bytes(path);
    const TextBytes text = text_bytes(file.view());
    const TextEncoding enc = text.encoding;
    std::vector<PetrelTop> out;
    std::vector<std::string> tokens;
    bool body = false;
    LineSplitter lines(text.bytes);
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view line = enc.trim(raw);
        if (!body) {
            body = eq_ignore_ascii_case(line, "END HEADER");
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (tokenize(line, enc, tokens) < 11) continue;
        auto r = parse_f64(tokens[6]);
        if (!r.ok() || !std::isfinite(r.value) || std::fabs(r.value - kMissing) < kMissingTolerance) continue;
        out.push_back(PetrelTop{enc.to_utf8(tokens[10]), enc.to_utf8(tokens[9]), enc.to_utf8(tokens[8]), r.value});
    }
    return out;
}

}  // namespace revazuv::petrel_tops
