// Commission records merged page after page must cost time in proportion to
// the pages (2,000 merges near twice 1,000), and parsing a transfer amount
// must stay near a plain std::from_chars of the same texts. On a shared
// machine compare medians of interleaved runs:
//   --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
#include "screens/invite/CommissionForm.h"
#include "screens/invite/CommissionRecordsModel.h"

#include <benchmark/benchmark.h>

#include <charconv>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using tessiv::CommissionForm;
using tessiv::CommissionRecordsModel;
using tessiv::PanelCommissionRecord;
using tessiv::PanelDecimal;

QList<PanelCommissionRecord> page(qint64 first) {
    QList<PanelCommissionRecord> records;
    for (qint64 id = first; id < first + 10; ++id) {
        PanelCommissionRecord record;
        record.id = id;
        record.orderNumber = QStringLiteral("T%1").arg(id);
        records << record;
    }
    return records;
}

#ifdef __GLIBC__
// The C library moves its mmap and trim thresholds as blocks come and go, so
// whichever run came first paid page faults on every iteration while a later
// one did not. Fixed thresholds give both page counts the same allocator; the
// merges' own copying and hashing is what is compared.
const bool fixedAllocatorThresholds = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();
#endif

void BM_PageMerges(benchmark::State& state) {
    const qint64 pages = state.range(0);
    std::vector<QList<PanelCommissionRecord>> all;
    std::unordered_set<qint64> distinct;
    for (qint64 i = 0; i < pages; ++i) {
        all.push_back(page(i * 10 + (i % 3)));  // neighbouring pages overlap now and then
        for (const PanelCommissionRecord& record : all.back()) distinct.insert(record.id);
    }
    for (auto _ : state) {
        CommissionRecordsModel::Records records;
        for (const auto& next : all) records.append(next);
        benchmark::DoNotOptimize(records.list.size());
        if (records.list.size() != qsizetype(distinct.size())) state.SkipWithError("a record was lost or repeated");
    }
    state.counters["pages"] = double(pages);
    state.counters["rows"] = double(distinct.size());
}
BENCHMARK(BM_PageMerges)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// A million amounts as a person types them: whole units, one fraction digit
// and two, the units from 1 to 99,999. Each comes with the cents it names and
// with its bytes, prepared here so that neither timed loop allocates.
struct Amounts {
    std::vector<QString> texts;
    std::vector<std::string> bytes;
    qint64 centsSum = 0;  // what the parser must add up to
    qint64 unitsSum = 0;  // what std::from_chars reads: the units before the point
};

const Amounts& amounts() {
    static const Amounts prepared = [] {
        Amounts result;
        result.texts.reserve(1'000'000);
        result.bytes.reserve(1'000'000);
        for (int i = 0; i < 1'000'000; ++i) {
            const qint64 units = 1 + i % 99'999;
            QString text = QString::number(units);
            qint64 cents = units * 100;
            if (i % 3 == 1) {
                text += QStringLiteral(".5");
                cents += 50;
            } else if (i % 3 == 2) {
                text += QStringLiteral(".25");
                cents += 25;
            }
            result.bytes.push_back(text.toStdString());
            result.texts.push_back(std::move(text));
            result.centsSum += cents;
            result.unitsSum += units;
        }
        return result;
    }();
    return prepared;
}

void BM_TransferCents(benchmark::State& state) {
    const Amounts& input = amounts();
    const PanelDecimal available = PanelDecimal::fromInteger(10'000'000);
    // Held as the sheet holds its locale, so no call copies it.
    const std::optional<QLocale> english = QLocale(QLocale::English);
    for (auto _ : state) {
        qint64 sum = 0;
        for (const QString& text : input.texts)
            sum += CommissionForm::transferCents(text, available, english).value_or(0);
        benchmark::DoNotOptimize(sum);
        if (sum != input.centsSum) state.SkipWithError("the parsed amounts do not add up");
    }
    state.SetItemsProcessed(state.iterations() * qint64(input.texts.size()));
}
BENCHMARK(BM_TransferCents)->Unit(benchmark::kMillisecond);

// The yardstick: std::from_chars over the bytes of the same texts, stopping
// at the point as it does.
void BM_FromChars(benchmark::State& state) {
    const Amounts& input = amounts();
    for (auto _ : state) {
        qint64 sum = 0;
        for (const std::string& bytes : input.bytes) {
            qint64 value = 0;
            std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
        if (sum != input.unitsSum) state.SkipWithError("the read units do not add up");
    }
    state.SetItemsProcessed(state.iterations() * qint64(input.bytes.size()));
}
BENCHMARK(BM_FromChars)->Unit(benchmark::kMillisecond);

}  // namespace
