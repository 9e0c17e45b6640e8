// tessiv-proxy-helper: the root daemon that switches the console user's
// desktop proxy for the signed application and puts it back.
#include "HelperMain.h"
#include "ProxyHelperConfiguration.h"
#include "UserAgentNetConfig.h"

#include "TessivDeployment.h"

#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], tessiv::helper::UserAgentNetConfig::kAgentFlag) == 0) {
        return tessiv::helper::UserAgentNetConfig::runAgent();
    }
    tessiv::helper::blockTermination();
    using tessiv::helper::ProxyHelperConfiguration;
    const auto service = ProxyHelperConfiguration::machService();
    tessiv::helper::HelperSetup setup{
        service,
        ProxyHelperConfiguration::stateDirectory(),
        ProxyHelperConfiguration::socketPath(service),
        ProxyHelperConfiguration::clientCodeRequirement(QString::fromLatin1(tessiv::deployment::kCodeSigningLeafSha1)),
        QByteArray::fromHex(tessiv::deployment::kCodeSigningAnchorHex),
        [] { return std::make_unique<tessiv::helper::LogindConsoleMonitor>(); },
        [](tessiv::helper::ConsoleMonitor& console) -> std::shared_ptr<tessiv::platform::NetConfig> {
            // The agent is this very executable, whatever name it was started by.
            return std::make_shared<tessiv::helper::UserAgentNetConfig>(
                [&console] { return console.activeConsoleUID(); }, QStringLiteral("/proc/self/exe"));
        }};
    return tessiv::helper::runHelper(setup);
}
