// Zone tables and net pay over a well loaded from a LAS file. The input holds the LAS
// text, then optionally "\n~ZONES\n" and lines "name md" naming the tops added to the
// well; the first curves stand in for the value, porosity, saturation and shale.
#include <sstream>

#include "analysis/net_pay.hpp"
#include "analysis/zone_table.hpp"
#include "harness.hpp"
#include "manager/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    static constexpr std::string_view kZones = "\n~ZONES\n";
    const std::string_view all = fuzz::as_text(data, size);
    const std::size_t cut = all.find(kZones);
    const std::string path = fuzz::Scratch::get().write("input.las", all.substr(0, cut));
    fuzz::expect_library_errors([&] {
        GeoData project(Unit::Metres);
        project.load_well("W", path, WellHead{0, 0}, 0);
        Well& well = *project.well_mut("W");
        if (cut != std::string_view::npos) {
            std::istringstream lines(std::string(all.substr(cut + kZones.size())));
            std::string name;
            double md = 0;
            for (int k = 0; k < 64 && lines >> name >> md; ++k)
                fuzz::expect_library_errors([&] { well.add_top(name, md); });
        }
        const Sidetrack& bore = well.main();
        std::vector<std::string> curves;
        for (const Log& log : bore.logs()) curves.push_back(log.mnemonic());
        while (curves.size() < 4) curves.push_back("MISSING");
        const std::vector<std::pair<std::string, const Sidetrack*>> bores{{"W", &bore}};
        const std::vector<std::string> stats{"mean", "p10", "p90", "std", "count", "sum"};
        const NetCut net{curves[1], curves[2], curves[3], Cutoffs{}};
        for (const bool aggregate : {false, true})
            for (const bool weighted : {false, true}) {
                well_tables::build_zone_table(bores, curves[0], stats, std::nullopt, true, aggregate, weighted, net);
                well_tables::build_zone_table(bores, curves[0], stats, std::vector<std::string>{"a"}, false, aggregate,
                                              weighted, std::nullopt);
            }
        well_tables::net_zone_samples(bore, curves[0], curves[1], curves[2], curves[3], Cutoffs{});
        well_tables::net_zone_samples(bore, curves[0], curves[1], curves[2], std::nullopt, Cutoffs{0.1, 0.6, 0.4});
    });
    return 0;
}
