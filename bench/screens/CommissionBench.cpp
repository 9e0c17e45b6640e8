// Commission records merged page after page must cost time in proportion to
// the pages (2,000 merges near twice 1,000), and parsing a transfer amount
// must stay near a plain std::from_chars of the same texts.
#include "screens/invite/CommissionForm.h"
#include "screens/invite/CommissionRecordsModel.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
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

void BM_PageMerges(benchmark::State& state) {
    const qint64 pages = state.range(0);
    std::vector<QList<PanelCommissionRecord>> all;
    for (qint64 i = 0; i < pages; ++i) all.push_back(page(i * 10 + (i % 3)));  // some overlap
    for (auto _ : state) {
        CommissionRecordsModel::Records records;
        for (const auto& next : all) records.append(next);
        benchmark::DoNotOptimize(records.list.size());
    }
    state.counters["pages"] = double(pages);
}
BENCHMARK(BM_PageMerges)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

std::vector<QString> amountTexts() {
    std::vector<QString> texts;
    texts.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i) texts.push_back(QString::number(1 + i % 99'999));
    return texts;
}

void BM_TransferCents(benchmark::State& state) {
    const auto texts = amountTexts();
    const PanelDecimal available = PanelDecimal::fromInteger(10'000'000);
    const QLocale english(QLocale::English);
    for (auto _ : state) {
        qint64 sum = 0;
        for (const QString& text : texts) sum += CommissionForm::transferCents(text, available, english).value_or(0);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TransferCents)->Unit(benchmark::kMillisecond);

void BM_FromChars(benchmark::State& state) {
    const auto texts = amountTexts();
    for (auto _ : state) {
        qint64 sum = 0;
        for (const QString& text : texts) {
            // The same texts, converted to bytes as the parser sees them.
            const QByteArray bytes = text.toLatin1();
            qint64 value = 0;
            std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FromChars)->Unit(benchmark::kMillisecond);

}  // namespace
