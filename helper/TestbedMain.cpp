// tessiv-proxy-helper-testbed: the daemon's code with a file-driven console,
// the file network store and the test bed's signing key. Never installed.
//   --socket PATH --state DIR --console FILE --store DIR
#include "HelperMain.h"
#include "ProxyHelperConfiguration.h"

#include "netconfig/FileNetConfig.h"

#include "TessivTestCodeSign.h"

#include <QString>

#include <cstdio>
#include <map>

int main(int argc, char** argv) {
    tessiv::helper::blockTermination();
    std::map<QString, QString> options;
    // Arguments are read as name and value pairs: with argc 9 the loop visits 1, 3, 5 and 7. A
    // last name without a value is not read, and a repeated option keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) options[QString::fromLocal8Bit(argv[i])] = QString::fromLocal8Bit(argv[i + 1]);
    for (const auto* required : {"--socket", "--state", "--console", "--store"}) {
        // The lookup inserts an empty string for an absent option, so a missing and an empty value
        // both end with exit code 2. Unknown options are stored but not reported.
        if (options[QString::fromLatin1(required)].isEmpty()) {
            std::fprintf(stderr, "usage: %s --socket PATH --state DIR --console FILE --store DIR\n", argv[0]);
            return 2;
        }
    }
    using tessiv::helper::ProxyHelperConfiguration;
    // Copied out of the map because the factories below capture them by value.
    const auto console = options["--console"];
    const auto store = options["--store"];
    tessiv::helper::HelperSetup setup{
        ProxyHelperConfiguration::machService(),
        options["--state"],
        options["--socket"],
        ProxyHelperConfiguration::clientCodeRequirement(QString::fromLatin1(tessiv::testkeys::kCodeSigningLeafSha1)),
        QByteArray::fromHex(tessiv::testkeys::kCodeSigningAnchorHex),
        [console] { return std::make_unique<tessiv::helper::FileConsoleMonitor>(console); },
        [store](tessiv::helper::ConsoleMonitor&) -> std::shared_ptr<tessiv::platform::NetConfig> {
            return std::make_shared<tessiv::platform::FileNetConfig>(store);
        }};
    return tessiv::helper::runHelper(setup);
}
