// bench_ticket_monitor: 20,000 listed tickets, each with a stored read state.
//   Refresh/bookkeeping beside PlainSort (target: at most 3 times): what a
//   refresh does besides the network: the ticket order, the comparison with
//   the shown list, the unread set and the choice of details to fetch.
//   Store/persistReload beside Store/jsonDumpParse (target: at most 3 times):
//   the binary property list written and read back, against the same entries
//   as JSON text.
#include "screens/support/SupportTicketReadState.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace tessiv;

namespace {

constexpr qint64 kTickets = 20'000;

// The same pseudo-random list every run: dates spread over ten years, some
// repeated, every fourth ticket answered by support.
QList<PanelSupportTicket> tickets() {
    QList<PanelSupportTicket> list;
    quint64 seed = 42;
    for (qint64 id = 1; id <= kTickets; ++id) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        PanelSupportTicket ticket;
        ticket.id = id;
        ticket.subject = QStringLiteral("ticket %1").arg(id);
        ticket.lastReplyIsFromSupport = id % 4 == 0;
        ticket.status = ticket.lastReplyIsFromSupport ? PanelSupportTicketStatus::answered
                                                      : PanelSupportTicketStatus::awaitingSupport;
        ticket.isOpen = true;
        ticket.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000 + static_cast<qint64>(seed >> 36), Qt::UTC);
        if (id % 3 != 0) ticket.updatedAt = ticket.createdAt->addSecs(static_cast<qint64>((seed >> 20) % 86'400));
        list.append(ticket);
    }
    return list;
}

// Every ticket verified as listed, a quarter of them unread.
SupportTicketReadState stateFor(const QList<PanelSupportTicket>& list) {
    SupportTicketReadState state;
    for (const auto& ticket : list) {
        state.entries()[ticket.id] = SupportTicketReadState::Evidence{
            ticket.id * 2, ticket.id % 4 == 0 ? ticket.id : ticket.id * 2, SupportTicketReadState::Summary::of(ticket)};
    }
    return state;
}

nlohmann::json jsonOf(const SupportTicketReadState& state) {
    nlohmann::json top = nlohmann::json::object();
    for (const auto& [id, evidence] : state.entries()) {
        nlohmann::json entry{{"latestSupportID", evidence.latestSupportID}, {"readThroughID", evidence.readThroughID}};
        if (const auto& summary = evidence.verifiedSummary) {
            nlohmann::json stored{{"isClosed", summary->isClosed},
                                  {"lastReplyIsFromSupport", summary->lastReplyIsFromSupport}};
            if (summary->date) stored["date"] = static_cast<double>(summary->date->toMSecsSinceEpoch()) / 1000.0;
            entry["verifiedSummary"] = std::move(stored);
        }
        top[std::to_string(id)] = std::move(entry);
    }
    return top;
}

void PlainSort(benchmark::State& run) {
    const QList<PanelSupportTicket> list = tickets();
    for (auto _ : run) {
        QList<PanelSupportTicket> copy = list;
        std::sort(copy.begin(), copy.end(), SupportTicketReadState::isMoreRecent);
        benchmark::DoNotOptimize(copy.data());
    }
}

void RefreshBookkeeping(benchmark::State& run) {
    const QList<PanelSupportTicket> list = tickets();
    QList<PanelSupportTicket> shown = list;
    SupportTicketReadState::sort(shown);
    const SupportTicketReadState state = stateFor(list);
    SupportTicketReadState::Attempts attempts;
    for (auto _ : run) {
        QList<PanelSupportTicket> loaded = list;
        SupportTicketReadState::sort(loaded);
        const bool same = loaded == shown;
        const QSet<qint64> unread = state.unreadIDs(loaded);
        const QList<qint64> batch = state.verificationBatch(loaded, attempts);
        benchmark::DoNotOptimize(same);
        benchmark::DoNotOptimize(unread.size());
        benchmark::DoNotOptimize(batch.size());
    }
}

void JsonDumpParse(benchmark::State& run) {
    const nlohmann::json json = jsonOf(stateFor(tickets()));
    for (auto _ : run) {
        const std::string text = json.dump();
        benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
    }
}

void PersistReload(benchmark::State& run) {
    const SupportTicketReadState state = stateFor(tickets());
    for (auto _ : run) {
        const auto bytes = state.encode();
        if (!bytes || SupportTicketReadState::decode(*bytes).entries().size() != state.entries().size()) {
            run.SkipWithError("the read state did not survive the round trip");
            break;
        }
    }
}

}  // namespace

BENCHMARK(PlainSort)->Name("Refresh/plainSort")->Unit(benchmark::kMillisecond);
BENCHMARK(RefreshBookkeeping)->Name("Refresh/bookkeeping")->Unit(benchmark::kMillisecond);
BENCHMARK(JsonDumpParse)->Name("Store/jsonDumpParse")->Unit(benchmark::kMillisecond);
BENCHMARK(PersistReload)->Name("Store/persistReload")->Unit(benchmark::kMillisecond);

namespace {

// The two halves of the store, to see where the time goes.
void Persist(benchmark::State& run) {
    const SupportTicketReadState state = stateFor(tickets());
    for (auto _ : run) benchmark::DoNotOptimize(state.encode()->size());
}

void Reload(benchmark::State& run) {
    const QByteArray bytes = *stateFor(tickets()).encode();
    for (auto _ : run) benchmark::DoNotOptimize(SupportTicketReadState::decode(bytes).entries().size());
}

}  // namespace

BENCHMARK(Persist)->Name("Store/persist")->Unit(benchmark::kMillisecond);
BENCHMARK(Reload)->Name("Store/reload")->Unit(benchmark::kMillisecond);
