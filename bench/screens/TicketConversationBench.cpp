// bench_ticket_conversation: the conversation's first paint, scrolled to the
// newest message, for 40 and 1,000 messages and for one message of 1 MiB.
// The 1,000-message run should stay under 40 times the 40-message one and
// under 500 ms.
#include "screens/support/SupportTicketMessageList.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace {

using namespace tessiv;

PanelSupportTicketDetail conversation(int messages, qsizetype textSize) {
    PanelSupportTicketDetail detail;
    detail.ticket.id = 42;
    detail.ticket.isOpen = true;
    const QString sentence = QStringLiteral("The Tokyo nodes are slow after eight in the evening, pages take long. ");
    for (int i = 1; i <= messages; ++i) {
        // One repeat more than the whole division gives is cut back to the exact length. The
        // sentence has 70 characters, so 180 gives 2 + 1 repeats, 210 characters, cut to 180. The
        // size counts UTF-16 units, not bytes in memory.
        QString text = sentence.repeated(int(textSize / sentence.size()) + 1).left(textSize);
        // Messages are a minute apart in rising order, so the last one appended is the newest, and
        // the sides alternate.
        detail.messages.append({i, text, i % 2 == 0, QDateTime::fromSecsSinceEpoch(1'767'625'620 + i * 60)});
    }
    return detail;
}

void firstPaint(benchmark::State& state, int messages, qsizetype textSize) {
    const auto detail = conversation(messages, textSize);
    for (auto _ : state) {
        // A new list on every pass keeps this a first paint; its construction and destruction are
        // timed too, while the conversation is built once outside.
        SupportTicketMessageList list(QLocale(QLocale::English));
        list.resize(620, 420);
        list.show();
        list.showConversation(false, std::nullopt, detail);
        // Pending layout and scroll events have to run before the picture is taken and the scroll
        // bar is read.
        QApplication::processEvents();
        const QPixmap picture = list.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
        QScrollBar* bar = list.scrollArea()->verticalScrollBar();
        // A time measured at the wrong scroll position would mean nothing, so the run is reported
        // as an error. A conversation short enough not to scroll passes, with both values equal.
        if (bar->value() != bar->maximum()) state.SkipWithError("not scrolled to the newest message");
    }
}

// The texts are equally long here and in the 1,000-message run, so only the number of messages
// differs: 25 times as many, against a limit of 40 times the time.
void BM_Conversation40(benchmark::State& state) { firstPaint(state, 40, 180); }
void BM_Conversation1000(benchmark::State& state) { firstPaint(state, 1000, 180); }
void BM_ConversationOneMiB(benchmark::State& state) { firstPaint(state, 1, 1 << 20); }

BENCHMARK(BM_Conversation40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conversation1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationOneMiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever is left is a mistyped option and
    // ends the program before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
