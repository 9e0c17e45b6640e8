/*
 * Measures the first frame of the traffic details view for a short and a long history, and the
 * cost of formatting byte counts as text. The view is built anew on each pass from records made
 * beforehand and painted into one reused image. The two text benchmarks walk the same series of
 * numbers, so plain number formatting serves as the yardstick for the byte count texts. All of
 * them share one fixed English locale, which keeps the machine's own settings out of the results.
 */
#include "screens/usage/TrafficDetailsView.h"
#include "ui/LocaleFormat.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

QList<tessiv::PanelTrafficRecord> records(int count) {
    QList<tessiv::PanelTrafficRecord> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        tessiv::PanelTrafficRecord record;
        // One record per hour. The sum is made in int and fits for the 15,000 records used here,
        // but would overflow beyond about 105,000.
        record.recordedAt = QDateTime::fromSecsSinceEpoch(1'767'225'600 + i * 3'600, Qt::UTC);
        record.uploadedBytes = 1'000'003LL * i;
        // The LL suffix matters: from i = 307 the product no longer fits in 32 bits.
        record.downloadedBytes = 7'000'001LL * i;
        record.serverRate = tessiv::PanelDecimal::parse("1.5");
        result << record;
    }
    return result;
}

// Builds the view and paints its first frame at a window's size.
void firstFrame(benchmark::State& state) {
    const QList<tessiv::PanelTrafficRecord> list = records(static_cast<int>(state.range(0)));
    QImage frame(860, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        tessiv::TrafficDetailsView view(tessiv::PanelTrafficQuota{1, 2, 3}, list, kEnglish);
        tessiv::ThemeContext::set(&view, tessiv::ThemePalette::green());
        // The view gets its full height, so all records take part in the layout, while the region
        // passed to render limits painting to the top 720 rows.
        view.resize(860, view.sizeHint().height());
        QPainter painter(&frame);
        view.render(&painter, QPoint(), QRegion(0, 0, 860, 720));
        benchmark::DoNotOptimize(frame.bits());
    }
}
BENCHMARK(firstFrame)->Arg(30)->Arg(15'000)->Unit(benchmark::kMillisecond);

constexpr int kTexts = 1'000'000;

void byteCountTexts(benchmark::State& state) {
    for (auto _ : state) {
        // The widening to qint64 comes before the multiplication, as the values reach about 7.9
        // billion.
        for (int i = 0; i < kTexts; ++i) benchmark::DoNotOptimize(tessiv::LocaleFormat::byteCount(qint64(i) * 7919, kEnglish));
    }
}
BENCHMARK(byteCountTexts)->Unit(benchmark::kMillisecond);

void plainNumberTexts(benchmark::State& state) {
    for (auto _ : state) {
        // The same series in units of 1,024 with one decimal: i = 1 gives 7919 / 1024, written as
        // 7.7.
        for (int i = 0; i < kTexts; ++i) benchmark::DoNotOptimize(kEnglish.toString(double(i) * 7919 / 1024, 'f', 1));
    }
}
BENCHMARK(plainNumberTexts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The view is a widget, so the application object must exist before any benchmark runs.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
