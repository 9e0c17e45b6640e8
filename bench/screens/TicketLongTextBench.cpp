// bench_ticket_long_text: a ticket opened as the conversation sheet shows it
// (subject header, history row and messages, 620 x 586), with a message of
// one 8 MiB word and with a subject of 1 MB, and each again as combining
// marks (U+0301) on one letter, beside an ordinary ticket as the yardstick. Prints the first paint and the longest turn of the event loop
// until the text is laid out to its end: both must stay under 100 ms.
// Runs the cases interleaved, five rounds, and prints medians.
#include "screens/support/SupportSymbols.h"
#include "screens/support/SupportTicketHistoryCard.h"
#include "screens/support/SupportTicketMessageList.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace tessiv;

constexpr double kLimitMs = 100.0;

struct Case {
    const char* name;
    QString subject;
    QString message;
};

struct Outcome {
    double firstPaintMs = 0;
    double longestStallMs = 0;
    double totalMs = 0;
};

PanelSupportTicketDetail detailOf(const Case& c) {
    PanelSupportTicketDetail detail;
    detail.ticket.id = 42;
    detail.ticket.subject = c.subject;
    detail.ticket.isOpen = true;
    detail.ticket.updatedAt = QDateTime::fromSecsSinceEpoch(1'767'625'620);
    detail.messages.append({1, QStringLiteral("Which plan are you on?"), false, QDateTime::fromSecsSinceEpoch(1'767'625'500)});
    detail.messages.append({2, c.message, true, QDateTime::fromSecsSinceEpoch(1'767'625'620)});
    return detail;
}

Outcome open(const Case& c) {
    const PanelSupportTicketDetail detail = detailOf(c);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();

    // The sheet's parts: the subject in two lines, the messages below it, and
    // the history row the ticket was opened from.
    QWidget sheet;
    sheet.resize(620, 586);
    auto* layout = new QVBoxLayout(&sheet);
    auto* subject = new ClampedLabel(detail.ticket.subject, &ThemePalette::text, 2, &sheet);
    subject->setFont(systemFont(22, QFont::DemiBold));
    layout->addWidget(subject);
    auto* history = new SupportTicketRowList(english, [](const PanelSupportTicket&) {}, &sheet);
    history->setTickets({detail.ticket}, {});
    layout->addWidget(history);
    auto* messages = new SupportTicketMessageList(english, &sheet);
    layout->addWidget(messages, 1);
    sheet.show();
    messages->showConversation(false, std::nullopt, detail);
    QApplication::sendPostedEvents();
    const QImage first = sheet.grab().toImage();
    outcome.firstPaintMs = double(clock.nsecsElapsed()) / 1e6;
    outcome.longestStallMs = outcome.firstPaintMs;
    if (first.isNull()) std::fprintf(stderr, "no picture\n");

    // Every later turn of the event loop, until the message is laid out to its end.
    QElapsedTimer turn;
    turn.start();
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        outcome.longestStallMs = std::max(outcome.longestStallMs, double(turn.nsecsElapsed()) / 1e6);
        turn.restart();
    });
    ticker.start();
    while (!messages->messages()->isLaidOut()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    ticker.stop();
    const QImage last = sheet.grab().toImage();
    if (last.isNull()) std::fprintf(stderr, "no picture\n");
    outcome.totalMs = double(clock.nsecsElapsed()) / 1e6;
    return outcome;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString sentence = QStringLiteral("The Tokyo nodes are slow after eight in the evening, pages take long. ");
    const std::vector<Case> cases = {
        {"ordinary ticket (yardstick)", QStringLiteral("Tokyo nodes are slow"), sentence.repeated(20)},
        {"message of one 8 MiB word", QStringLiteral("Tokyo nodes are slow"), QString(8 << 20, u'x')},
        {"subject of 1 MB", QString(1'000'000, u's'), sentence.repeated(20)},
        {"message of 8 MiB marks", QStringLiteral("Tokyo nodes are slow"), u'a' + QString((8 << 20) - 1, QChar(0x0301))},
        {"subject of 1 MB marks", u'a' + QString(999'999, QChar(0x0301)), sentence.repeated(20)},
    };
    constexpr int kRounds = 5;
    std::vector<std::vector<Outcome>> outcomes(cases.size());
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) outcomes[i].push_back(open(cases[i]));
    }
    std::printf("%-30s %16s %18s %14s   (medians of %d interleaved rounds, limit %.0f ms)\n", "ticket", "first paint ms",
                "longest stall ms", "laid out ms", kRounds, kLimitMs);
    bool within = true;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<double> paint, stall, total;
        for (const Outcome& o : outcomes[i]) {
            paint.push_back(o.firstPaintMs);
            stall.push_back(o.longestStallMs);
            total.push_back(o.totalMs);
        }
        const double p = median(paint), s = median(stall), t = median(total);
        std::printf("%-30s %16.1f %18.1f %14.1f\n", cases[i].name, p, s, t);
        within = within && p < kLimitMs && s < kLimitMs;
    }
    std::printf("%s\n", within ? "every first paint and stall under 100 ms" : "OVER THE LIMIT");
    return within ? 0 : 1;
}
