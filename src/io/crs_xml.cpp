/*
 * Pulls one label out of a file's bytes by substring search. load_label tries tag_value and then
 * attr_value under fixed names, and the first hit wins. Both return views into the text they are
 * given, so that text must outlive the result. Entity decoding and conversion to UTF-8 touch only
 * the chosen value.
 */
#include "io/crs_xml.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/text_file.hpp"

namespace revazuv::crsmeta {

namespace {

// Replaces each predefined entity reference once, left to right.
std::string decode_entities(std::string_view s) {
    static constexpr std::pair<std::string_view, char> refs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    std::string out;
    out.reserve(s.size());
    std::size_t k = 0;
    while (k < s.size()) {
        if (s[k] == '&') {
            bool replaced = false;
            for (const auto& [ref, ch] : refs) {
                if (s.substr(k, ref.size()) == ref) {
                    out.push_back(ch);
                    k += ref.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        // Output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<". An ampersand that
        // starts no listed reference is copied as it stands.
        out.push_back(s[k++]);
    }
    return out;
}

}  // namespace

std::optional<std::string_view> tag_value(std::string_view text, std::string_view tag) {
    // Offsets found in the lowered copy are used to cut the original text, so lowering must keep
    // every byte in its place.
    const std::string lower = to_ascii_lower(text);
    const std::string t = to_ascii_lower(tag);
    const std::string open = "<" + t + ">";
    const std::string close = "</" + t + ">";
    std::size_t b = lower.find(open);
    if (b == std::string::npos) return std::nullopt;
    b += open.size();
    std::size_t e = lower.find(close, b);
    if (e == std::string::npos) return std::nullopt;
    return text.substr(b, e - b);
}

std::optional<std::string_view> attr_value(std::string_view text, std::string_view attr) {
    const std::string lower = to_ascii_lower(text);
    const std::string a = to_ascii_lower(attr);
    // Double quotes are tried over the whole text first: in a='x' a="y" the result is y.
    for (char quote : {'"', '\''}) {
        const std::string pattern = a + "=" + quote;
        std::size_t b = lower.find(pattern);
        if (b == std::string::npos) continue;
        b += pattern.size();
        std::size_t e = lower.find(quote, b);
        if (e == std::string::npos || e == b) continue;
        return text.substr(b, e - b);
    }
    return std::nullopt;
}

std::string load_label(const std::string& path) {
    const FileBytes file = read_file_bytes(path);
    const TextBytes text = text_bytes(file.view());
    const std::string_view bytes = text.bytes;
    std::optional<std::string_view> found = tag_value(bytes, "label");
    if (!found) found = tag_value(bytes, "crs");
    if (!found) found = attr_value(bytes, "label");
    if (!found) found = attr_value(bytes, "name");
    // A blank <label> still counts as found, so it ends in the error below and not in a try of
    // <crs>.
    std::string_view value = found ? text.encoding.trim(*found) : std::string_view();
    if (value.empty()) throw GeoError::parse(fmt::format("crsmeta '{}': no CRS label found", path));
    return text.encoding.to_utf8(decode_entities(value));
}

}  // namespace revazuv::crsmeta
