// tessiv-devtool screen startup: the start-up card the main window shows
// until it is ready, posed at a given phase.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_APP)

#include "app/StartupNodesLoadingView.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace tessiv::devtool {
namespace {

// Registers a screen that turns --phase into a start-up phase and hands back a loading card posed
// at it, or prints an error and hands back nothing.
const QCommandLineOption kPhase(QStringLiteral("phase"), QStringLiteral("start-up phase 0 to 5 (default 0)"),
                                QStringLiteral("n"), QStringLiteral("0"));

const ScreenRegistration screen{
    QStringLiteral("startup"),
    {QStringLiteral("the start-up card at --phase 0 to 5"),
     {},
     {kPhase},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         bool ok = false;
         const int raw = context.parser.value(kPhase).toInt(&ok);
         // Two checks in one: text that isn't a whole number leaves `ok` false, and a number
         // without a phase gives an empty result. Either way no widget is created. Without the
         // option the default "0" goes through the same path.
         const auto phase = ok ? startupPhaseFromRawValue(raw) : std::nullopt;
         if (!phase) {
             context.err << "--phase: a number from 0 to 5" << Qt::endl;
             return std::nullopt;
         }
         ScreenInstance instance;
         instance.widget = new StartupNodesLoadingView(*phase);
         instance.size = QSize(1140, 790);
         return instance;
     }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
