// bench_chat_open: what opening the live chat costs the first time, in a
// program that, like the application, starts without the web engine: the
// time to make the sheet (loading the chat module and starting the engine),
// the time until the chat page is ready from the test server over loopback
// HTTPS, and the resident memory before and after. One first opening per
// process; startup_map.sh runs it a few times.
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "appdir/ApplicationDirectory.h"
#include "screens/support/ChatEnvironment.h"
#include "screens/support/ChatModule.h"
#include "screens/support/CrispChatSheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_chat_open APPLICATION_DIRECTORY\n");
        return 2;
    }
    QApplication app(argc, argv);
    platform::ApplicationDirectory::use(QString::fromLocal8Bit(argv[1]));
    if (!ChatEnvironment::shared().failure().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(ChatEnvironment::shared().failure()));
        return 1;
    }
    PanelFixture fixture;
    if (!fixture.failure().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(fixture.failure()));
        return 1;
    }
    QWidget window;
    window.resize(1140, 790);
    window.show();
    settle();
    const double before = residentMiB();

    HandOff opener;
    QElapsedTimer clock;
    clock.start();
    auto* sheet = new CrispChatSheet(
        QUrl(QStringLiteral("https://localhost:%1/chat/embed/?website_id=x").arg(fixture.port())), opener,
        std::nullopt, &window);
    sheet->show();
    const double made = double(clock.nsecsElapsed()) / 1e6;
    const bool ready = pumpUntil([&] { return sheet->phase() != CrispLoadPhase::loading; }, 60'000) &&
                       sheet->phase() == CrispLoadPhase::ready;
    const double shown = double(clock.nsecsElapsed()) / 1e6;
    settle();
    std::printf("first chat: sheet made %.0f ms (module loaded: %s), page ready %.0f ms, RSS %.1f -> %.1f MiB\n",
                made, ChatModule::isLoaded() ? "yes" : "no", shown, before, residentMiB());
    return ready ? 0 : 1;
}
