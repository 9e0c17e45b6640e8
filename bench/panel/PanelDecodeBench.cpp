// bench_panel_decode: how long the panel's reply decoding takes for the three
// largest replies, against a plain nlohmann::json::parse of the same bytes.
// Prints the median of 20 runs of each and their ratio (target: at most 2.0).
// The data is read as the panel client reads it: lists element by element
// from the checked text, other records from one tree.
//   (a) an 8 MiB ticket detail, 40,000 messages in reverse id order
//   (b) a 2 MiB usage list, 15,000 records with text rates, counted bytes too
//   (c) a 2 MiB node list
#include "panel/PanelNode.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelSupportTicket.h"
#include "panel/PanelTrafficRecord.h"
#include "service/JsonValue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tessiv;

namespace {

constexpr int kRuns = 20;

std::string ticketDetail() {
    constexpr int kMessages = 40'000;
    constexpr std::size_t kTarget = 8 * 1024 * 1024;
    const std::size_t textSize = kTarget / kMessages - 60;
    std::string json = R"({"id":7,"subject":"Slow nodes","status":0,"reply_status":1,"created_at":1700000000,"message":[)";
    for (int i = kMessages; i >= 1; --i) {
        std::string text(textSize, 'a' + static_cast<char>(i % 26));
        json += R"({"id":)" + std::to_string(i) + R"(,"message":")" + text + R"(","is_me":)" + (i % 2 ? "1" : "0") +
                R"(,"created_at":)" + std::to_string(1700000000 + i) + "}";
        if (i > 1) json += ',';
    }
    return json + "]}";
}

std::string usageList() {
    std::string json = "[";
    for (int i = 0; i < 15'000; ++i) {
        if (i) json += ',';
        json += R"({"record_at":)" + std::to_string(1700000000LL + i * 3600LL) + R"(,"u":)" +
                std::to_string(1073741824LL + i * 7919) + R"(,"d":")" + std::to_string(5368709120LL + i * 104729) +
                R"(","server_rate":")" + std::to_string(i % 3) + "." + std::to_string(i % 100) +
                R"(","user_id":12345,"server_id":)" + std::to_string(i % 40) + R"(,"server_type":"vmess"})";
    }
    return json + "]";
}

std::string nodeList() {
    std::string json = "[";
    for (int i = 0; json.size() < 2 * 1024 * 1024 - 512; ++i) {
        if (i) json += ',';
        json += R"({"id":)" + std::to_string(i) + R"(,"type":"vmess","name":"Tokyo Premium )" + std::to_string(i) +
                R"(","tags":["jp","fast","streaming"],"is_online":1,"rate":"1.0","host":"node)" + std::to_string(i) +
                R"(.example.test","port":443,"server_port":443,"cache_key":"c)" + std::to_string(i) + R"("})";
    }
    return json + "]";
}

double medianMilliseconds(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

volatile std::size_t g_sink = 0;

void report(const char* name, const std::string& bytes, const std::function<std::size_t(const JsonText&)>& decode) {
    const double plain = medianMilliseconds([&] { g_sink = g_sink + nlohmann::json::parse(bytes).size(); });
    const double ours = medianMilliseconds([&] { g_sink = g_sink + decode(JsonText::parse(std::string_view(bytes))); });
    std::printf("%-34s %9zu bytes  decode %8.2f ms  plain parse %8.2f ms  ratio %.2f\n", name, bytes.size(), ours,
                plain, ours / plain);
}

}  // namespace

int main() {
    report("(a) ticket detail, 40000 messages", ticketDetail(), [](const JsonText& data) {
        return static_cast<std::size_t>(PanelSupportTicketDetail::fromJson(data.value()).messages.size());
    });
    report("(b) usage list, 15000 records", usageList(), [](const JsonText& data) {
        std::size_t counted = 0;
        for (const auto& record : PanelObjectReader::decodeList(data, PanelTrafficRecord::fromJson)) {
            counted += record.countedBytes() ? 1 : 0;
        }
        return counted;
    });
    report("(c) node list", nodeList(), [](const JsonText& data) {
        return static_cast<std::size_t>(PanelObjectReader::decodeList(data, PanelNode::fromJson).size());
    });
    return 0;
}
