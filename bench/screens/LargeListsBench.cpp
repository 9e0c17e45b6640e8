// bench_large_lists: a panel reply of 50 and of 8,000 plans read as the
// gateway reads an opened reply, decoded as the panel client decodes a list
// and shown as the store's plan grid, and the same for tickets in the support
// page's ticket list, each in a process of its own. Prints the time from the
// reply to the first picture and the growth of the peak resident memory; the
// 8,000-item runs must stay within twice the 50-item growth plus the reply's
// own size, and within twice the 50-item time. Five interleaved rounds,
// medians printed.
#include "screens/store/StoreCatalog.h"
#include "screens/store/StorePlanCard.h"
#include "screens/support/SupportTicketHistoryCard.h"
#include "panel/PanelObjectReader.h"
#include "service/GatewayReplyRecord.h"
#include "ui/widgets/TessivCard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tessiv;

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// The peak resident memory so far, in KiB.
long peakKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// A reply as the gateway's reader holds it: one buffer of the announced
// length filled once, not one grown piece by piece with copies left behind.
template <typename Write>
std::string reply(Write write) {
    std::size_t length = 0;
    write([&length](const auto&... pieces) { ((length += std::string_view(pieces).size()), ...); });
    std::string bytes;
    bytes.reserve(length);
    write([&bytes](const auto&... pieces) { ((bytes += pieces), ...); });
    return bytes;
}

std::string planReply(int count) {
    return reply([count](const auto& put) {
        put(R"({"ok":true,"data":[)");
        for (int i = 1; i <= count; ++i) {
            put(i > 1 ? "," : "", R"({"id":)", std::to_string(i), R"(,"name":"Plan )", std::to_string(i));
            put(R"(","content":"<ul><li>Fast nodes</li><li>Streaming</li><li>Five devices</li></ul>")");
            put(R"(,"transfer_enable":)", std::to_string(100 + i), R"(,"month_price":)", std::to_string(1800 + i));
            put(R"(,"year_price":)", std::to_string(16800 + i), "}");
        }
        put("]}");
    });
}

std::string ticketReply(int count) {
    return reply([count](const auto& put) {
        put(R"({"ok":true,"data":[)");
        for (int i = count; i >= 1; --i) {
            put(i < count ? "," : "", R"({"id":)", std::to_string(i));
            put(R"(,"subject":"Tokyo nodes are slow in the evening )", std::to_string(i));
            put(R"(","status":)", i % 3 == 0 ? "1" : "0", R"(,"reply_status":)", std::to_string(i % 2));
            put(R"(,"updated_at":)", std::to_string(1'767'000'000 + i), "}");
        }
        put("]}");
    });
}

// The records of an opened reply, read as the gateway reads it; the reply's
// bytes are gone once the records are made, as they are when the gateway's
// call returns, before any page shows them.
template <typename Record>
QList<Record> decoded(std::string reply) {
    const GatewayReplyRecord record = GatewayReplyRecord::read(QByteArrayView(reply.data(), qsizetype(reply.size())));
    return PanelObjectReader::decodeList(record.data, Record::fromJson);
}

// The reply decoded and shown in a window's scrolling page; the page is kept.
std::unique_ptr<QScrollArea> show(const std::string& kind, std::string reply) {
    auto scroll = std::make_unique<QScrollArea>();
    scroll->setWidgetResizable(true);
    if (kind == "plans") {
        const QList<PanelPlan> plans = decoded<PanelPlan>(std::move(reply));
        const auto action = SubscriptionPurchaseAction::purchase();
        const auto period = storeCatalog::effectivePeriod(plans, std::nullopt, action);
        scroll->setWidget(
            new StorePlanGrid(plans, storeCatalog::grid(plans, *period, action), *period, false, {}, kEnglish));
    } else {
        const QList<PanelSupportTicket> tickets = decoded<PanelSupportTicket>(std::move(reply));
        auto* card = new TessivCard(12, &ThemePalette::raised);
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(0, 0, 0, 0);
        auto* list = new SupportTicketRowList(kEnglish, [](const PanelSupportTicket&) {}, card);
        list->setTickets(tickets, {});
        inside->addWidget(list);
        inside->addStretch(1);
        scroll->setWidget(card);
    }
    scroll->resize(900, 700);
    scroll->show();
    QApplication::sendPostedEvents();
    const QImage frame = scroll->grab().toImage();
    if (frame.isNull()) std::fprintf(stderr, "no picture\n");
    return scroll;
}

int child(const std::string& kind, int count, bool warm) {
    // Warm: fonts, styles and caches come first, as in a window that showed
    // a short list already, so only what the list itself costs counts. Cold:
    // the first list the application shows, as the page is first opened.
    if (warm) {
        show(kind, kind == "plans" ? planReply(5) : ticketReply(5)).reset();
        QApplication::processEvents();
    }
    const long before = peakKilobytes();
    // The reply as it arrives: its bytes count against the memory allowed, not the time.
    std::string reply = kind == "plans" ? planReply(count) : ticketReply(count);
    const std::size_t replySize = reply.size();
    QElapsedTimer clock;
    clock.start();
    const auto page = show(kind, std::move(reply));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    std::printf("%s %d %.3f %ld %zu\n", kind.c_str(), count, ms, peakKilobytes() - before, replySize);
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::string(argv[1]) == "--child") {
        QApplication app(argc, argv);
        return child(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "warm");
    }
    QCoreApplication app(argc, argv);
    const std::vector<std::pair<std::string, int>> runs = {{"plans", 50}, {"plans", 8000}, {"tickets", 50}, {"tickets", 8000}};
    struct Samples {
        std::vector<double> ms, kib, reply;
    };
    std::map<std::tuple<std::string, std::string, int>, Samples> samples;
    constexpr int kRounds = 5;
    const std::vector<std::string> starts = {"cold", "warm"};
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& start : starts) {
            for (const auto& [kind, count] : runs) {
                QProcess process;
                process.start(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--child"), QString::fromStdString(kind), QString::number(count),
                               QString::fromStdString(start)});
                if (!process.waitForFinished(600'000) || process.exitCode() != 0) {
                    std::fprintf(stderr, "the %s %d run failed\n", kind.c_str(), count);
                    return 2;
                }
                const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
                if (fields.size() != 5) return 2;
                Samples& s = samples[{start, kind, count}];
                s.ms.push_back(fields[2].toDouble());
                s.kib.push_back(fields[3].toDouble());
                s.reply.push_back(fields[4].toDouble() / 1024.0);
            }
        }
    }
    bool within = true;
    for (const std::string& start : starts) {
        std::printf("\n%s start: %s\n", start.c_str(),
                    start == "cold" ? "the first list the application shows (page opened)"
                                    : "after a 5-item list of the same kind (what the list alone adds)");
        std::printf("%-8s %6s %14s %18s %10s   (medians of %d interleaved runs, one process each)\n", "list", "items",
                    "first paint ms", "peak growth KiB", "reply KiB", kRounds);
        for (const auto& [kind, count] : runs) {
            const Samples& s = samples[{start, kind, count}];
            std::printf("%-8s %6d %14.1f %18.0f %10.0f\n", kind.c_str(), count, median(s.ms), median(s.kib),
                        median(s.reply));
        }
        for (const std::string kind : {"plans", "tickets"}) {
            const Samples& small = samples[{start, kind, 50}];
            const Samples& large = samples[{start, kind, 8000}];
            const double memoryLimit = 2 * median(small.kib) + median(large.reply);
            const double timeRatio = median(large.ms) / std::max(0.001, median(small.ms));
            const bool ok = median(large.kib) <= memoryLimit && timeRatio <= 2.0;
            std::printf("%-8s growth %.0f KiB (limit %.0f = 2 x %.0f + reply %.0f); first paint %.2fx the 50-item one "
                        "(limit 2x): %s\n",
                        kind.c_str(), median(large.kib), memoryLimit, median(small.kib), median(large.reply), timeRatio,
                        ok ? "within" : "OVER");
            within = within && ok;
        }
    }
    std::printf("%s\n", within ? "within both limits" : "OVER A LIMIT");
    return within ? 0 : 1;
}
