// bench_store_pages: building and laying out the orders list with 50 and
// 2,000 orders and the store's plan grid with 20 and 500 plans, as the pages
// show them in a window 900 wide.
#include "screens/store/OrderHistoryScreen.h"
#include "screens/store/StoreCatalog.h"
#include "screens/store/StorePlanCard.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace tessiv;

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

QList<PanelOrder> ordersOf(int count) {
    QList<PanelOrder> orders;
    for (int i = 0; i < count; ++i) {
        PanelOrder order;
        // Zero-padding to twelve digits keeps order numbers equally long: i = 7 gives
        // 2025000000000007.
        order.orderNumber = QStringLiteral("2025%1").arg(i, 12, 10, QLatin1Char('0'));
        order.planName = QStringLiteral("Standard %1").arg(i % 7);
        order.period = kAllPanelPeriods[static_cast<size_t>(i) % kAllPanelPeriods.size()];
        order.amountDue = 1999 + i;
        order.status = PanelOrderStatus::fromCode(i % 5);
        // Orders lie one hour apart, oldest first. The LL suffix makes the product 64-bit whatever
        // the count.
        order.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i * 3600LL, Qt::UTC);
        orders.append(order);
    }
    return orders;
}

QList<PanelPlan> plansOf(int count) {
    QList<PanelPlan> plans;
    for (int i = 0; i < count; ++i) {
        PanelPlan plan;
        plan.id = i + 1;
        plan.name = QStringLiteral("Plan %1").arg(i + 1);
        plan.content = QStringLiteral("<ul><li>Fast nodes</li><li>Streaming</li><li>Five devices</li></ul>");
        plan.transferGB = 100 + i;
        // Two periods with a price on every plan, varying by plan so the cards don't all show the
        // same text.
        plan.prices = {{PanelPeriod::month, 1800 + i}, {PanelPeriod::year, 16800 + i}};
        plans.append(plan);
    }
    return plans;
}

// Gives the widget its final geometry without showing it. adjustSize() may change the width, so
// 900 is set again afterwards together with the height that belongs to it.
void layOut(QWidget& widget) {
    widget.resize(900, 700);
    widget.adjustSize();
    // heightForWidth() is -1 for a widget whose height doesn't depend on its width; the size
    // hint's height serves then.
    widget.resize(900, widget.heightForWidth(900) > 0 ? widget.heightForWidth(900) : widget.sizeHint().height());
    // Everything the page posted while it was built, as the event loop would.
    QApplication::sendPostedEvents();
}

// The orders are made once, outside the timed loop. Each pass times construction, layout and, as
// the list is local to the loop body, destruction too.
void OrdersPage(benchmark::State& state) {
    const QList<PanelOrder> orders = ordersOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        OrderHistoryList list(orders, {}, kEnglish);
        layOut(list);
        benchmark::DoNotOptimize(list.builtRows());
    }
}
BENCHMARK(OrdersPage)->Arg(50)->Arg(2000)->MinTime(1.0)->Unit(benchmark::kMillisecond);

void StorePlans(benchmark::State& state) {
    const QList<PanelPlan> plans = plansOf(static_cast<int>(state.range(0)));
    // The cast comes before the shift because 150 << 30 doesn't fit in a 32-bit int.
    const auto action = SubscriptionPurchaseAction::buyMoreTraffic(1, qint64(150) << 30);
    for (auto _ : state) {
        // Choosing the period and computing the grid entries stay inside the loop, so their cost
        // counts along with the widgets'.
        const auto period = storeCatalog::effectivePeriod(plans, std::nullopt, action);
        StorePlanGrid grid(plans, storeCatalog::grid(plans, *period, action), *period, false, {}, kEnglish);
        layOut(grid);
        benchmark::DoNotOptimize(grid.cards().size());
    }
}
// Long enough that the allocator's first growth does not stand for the large case.
BENCHMARK(StorePlans)->Arg(20)->Arg(500)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value already in the environment wins; unset or empty becomes offscreen, so no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // QApplication has already taken its own options out of argv and Initialize() removes the
    // benchmark ones, so whatever is left is a mistyped flag and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
