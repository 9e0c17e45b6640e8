// Times MihomoProfile plus configuration() on a maximal subscription against
// a bare libyaml event scan of the same bytes, and prints the ratio; then
// times the hostile subscriptions of 2 MiB (a 1 MB rule repeated by 365,000
// aliases, 1,000 flow nests 999 deep), each to end well under a second.
#include "engine/MihomoProfile.h"

#include "engine/HostileProfiles.h"

#include <benchmark/benchmark.h>
#include <yaml.h>

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The names looked up in main() end in "iterations:20", so a new value here has to be copied
// there, or the ratio line is no longer printed.
constexpr int kRuns = 20;

// 2,000 proxies of 49 walked nodes each (the whole budget), 12,000 rules,
// 512 groups and 2,048 hosts, padded to just under 2 MiB.
QByteArray maximalSubscription() {
    std::string head = "hosts:\n";
    for (int i = 0; i < 2048; ++i) {
        // The index is split over the last two octets to keep each within 0 to 255: i = 300 gives
        // 198.51.1.44.
        head += "  n" + std::to_string(i) + ".nodes.example: 198.51." + std::to_string(i / 256) + "." +
                std::to_string(i % 256) + "\n";
    }
    head += "proxy-groups:\n";
    for (int i = 0; i < 512; ++i) {
        // Odd groups hold only DIRECT, even ones refer to two proxies that exist below.
        head += "  - {name: group-" + std::to_string(i) + ", type: select, proxies: [" +
                (i % 2 ? "DIRECT" : "node-0, node-1") + "]}\n";
    }
    head += "rules:\n";
    for (int i = 0; i < 12000; ++i) {
        // The modulo keeps each rule pointing at a defined group: rule 600 names group-88.
        head += "  - DOMAIN-SUFFIX,site-" + std::to_string(i) + ".example,group-" + std::to_string(i % 512) + "\n";
    }
    // The padding only lengthens the ws-opts path, a single scalar, so an item grows in bytes
    // while its number of YAML nodes stays the same.
    auto proxy = [](int i, std::size_t padding) {
        std::string item = "  - {name: node-" + std::to_string(i) + ", type: vmess, server: n" +
                           std::to_string(i % 2048) +
                           ".nodes.example, port: 443, uuid: 1b5e3f0a-8c2d-4c4e-9d7e-3f2a1b0c9d8e, alterId: 0, "
                           "cipher: auto, tls: true, servername: cdn.example, network: ws, udp: true, "
                           "skip-cert-verify: false, country: HK, region: Asia, tag: fast, "
                           "ws-opts: {path: /";
        item += std::string(padding, 'p');
        item += ", headers: {Host: cdn.example}}, tags: [a, b, c, d, e, f, g]}\n";
        return item;
    };
    std::string proxies = "proxies:\n";
    std::size_t fixed = head.size() + proxies.size();
    // Measures every proxy without padding first, since the digits of the index make their lengths
    // differ.
    for (int i = 0; i < 2000; ++i) fixed += proxy(i, 0).size();
    // Shares the remaining bytes equally among the 2,000 proxies. The division rounds down, so the
    // result ends at most 1,999 bytes short of 2 MiB. The fixed text must stay below 2 MiB,
    // because the subtraction is unsigned and would wrap round.
    const std::size_t padding = (2 * 1024 * 1024 - fixed) / 2000;
    for (int i = 0; i < 2000; ++i) proxies += proxy(i, padding);
    return QByteArray::fromStdString(head + proxies);
}

// Built on the first call and kept for the whole run. main() asks for its size before any
// benchmark runs, so the generation is never timed, and both benchmarks read the same bytes.
const QByteArray& subscription() {
    static const QByteArray bytes = maximalSubscription();
    return bytes;
}

void profileAndConfiguration(benchmark::State& state) {
    for (auto _ : state) {
        const tessiv::MihomoProfile profile(subscription(), std::nullopt, {}, true);
        const QByteArray document = profile.configuration(7890, tessiv::RouteMode::smart);
        // A profile that dropped proxies would be quicker to build, and the ratio would then
        // compare unequal work.
        if (profile.servers().size() != 2000) state.SkipWithError("not every proxy was accepted");
        benchmark::DoNotOptimize(document.data());
    }
}

void libyamlEventScan(benchmark::State& state) {
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        // libyaml keeps a pointer to the input instead of copying it, which works here because the
        // static byte array outlives the parser.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(subscription().constData()),
                                     std::size_t(subscription().size()));
        std::size_t events = 0;
        // Runs until the stream end event, which is counted and deleted like the others. A parse
        // error leaves through the break, and the parser is still deleted after the loop.
        for (bool done = false; !done; ++events) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) {
                state.SkipWithError("libyaml refused the document");
                break;
            }
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
}

// Whatever the outcome, the time to reach it.
void hostileProfile(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        // A refusal by MihomoProfileError is an accepted result and its time counts; an exception
        // of another type is not caught here.
        try {
            const tessiv::MihomoProfile profile(bytes, std::nullopt, {}, true);
            benchmark::DoNotOptimize(profile.servers().size());
        } catch (const tessiv::MihomoProfileError&) {
        }
    }
}

BENCHMARK(profileAndConfiguration)->Iterations(kRuns)->Unit(benchmark::kMillisecond);
// The macro evaluates its argument inside the benchmark function's call but before the timed loop,
// so building the hostile text is not measured.
BENCHMARK_CAPTURE(hostileProfile, aliasAmplifiedRules, tessiv::testing::aliasAmplifiedRules())
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostileProfile, flowNests, tessiv::testing::flowNests())->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(libyamlEventScan)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per run, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores the time in the unit of the benchmark, milliseconds for those registered here, which
    // is why main() prints it unconverted. A later run of the same name replaces the earlier one,
    // and the base class still prints the usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("subscription: %lld bytes\n", static_cast<long long>(subscription().size()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The library appends the fixed iteration count to the name, so the bare function name would
    // not be found. With a filter that leaves out either benchmark, the lookup fails and the ratio
    // is skipped.
    const auto profile = reporter.times.find("profileAndConfiguration/iterations:20");
    const auto scan = reporter.times.find("libyamlEventScan/iterations:20");
    if (profile != reporter.times.end() && scan != reporter.times.end() && scan->second > 0) {
        std::printf("profile + configuration: %.2f ms, libyaml event scan: %.2f ms, ratio %.2fx (target <= 4x)\n",
                    profile->second, scan->second, profile->second / scan->second);
    }
    benchmark::Shutdown();
    return 0;
}
