// Merging two project files at the container level, with the one rule a project file
// adds to the container's merge: no name may end up under two section kinds.
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "manager/project.hpp"

namespace revazuv {

namespace {

// Refuses an input newer than this build (as open does: the merged file would carry
// sections this build cannot vouch for under either input's label) and a merge whose
// result would hold one name under two section kinds: open
// refuses such a file, so writing it would report success for a project that can no
// longer be opened. Reads the two section lists only, and keeps the entries as the
// container merge does (a later section of the same kind and name replaces an earlier
// one, a's before b's).
void check_merged_names(const std::string& a, const std::string& b) {
    std::vector<std::pair<std::string, std::string>> entries;  // (kind, name)
    std::vector<bool> live;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (const std::string* path : {&a, &b}) {
        const format::Reader reader = with_tools([&] { return format::open(*path); });
        project::refuse_newer(reader.app_version());
        for (const format::Entry& e : reader.header().sections) {
            auto [it, fresh] = index.try_emplace({e.kind, e.name}, entries.size());
            if (!fresh) {
                live[it->second] = false;
                it->second = entries.size();
            }
            entries.emplace_back(e.kind, e.name);
            live.push_back(true);
        }
    }
    std::map<std::string_view, std::string_view> kinds;  // name -> kind
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (!live[k]) continue;
        const auto& [kind, name] = entries[k];
        auto [it, fresh] = kinds.try_emplace(name, kind);
        if (!fresh)
            throw GeoError::parse(fmt::format(
                "merge: sections of kinds '{}' and '{}' share the name '{}'; a project file holds each name once",
                it->second, kind, name));
    }
}

}  // namespace

void GeoData::merge(const std::string& a, const std::string& b, const std::string& dst) {
    check_merged_names(a, b);
    with_tools([&] { format::merge_to(a, b, dst); });
}

}  // namespace revazuv
