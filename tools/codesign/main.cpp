// tessiv-codesign sign --key KEY.pem --identifier ID --version VERSION FILE
// Writes FILE.sig, the detached signature our checkers read. Used by the build.
#include "codesign/CodeSignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto arguments = app.arguments().mid(1);
    QTextStream err(stderr);
    if (arguments.value(0) != u"sign" || arguments.size() != 8) {
        err << "usage: tessiv-codesign sign --key KEY.pem --identifier ID --version VERSION FILE\n";
        return 2;
    }
    QString key, identifier, version;
    for (int i = 1; i + 1 < arguments.size() - 1; i += 2) {
        if (arguments[i] == u"--key") key = arguments[i + 1];
        else if (arguments[i] == u"--identifier") identifier = arguments[i + 1];
        else if (arguments[i] == u"--version") version = arguments[i + 1];
    }
    QFile keyFile(key);
    if (key.isEmpty() || identifier.isEmpty() || version.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
        err << "tessiv-codesign: missing or unreadable key, identifier or version\n";
        return 2;
    }
    QString error;
    if (!tessiv::platform::CodeSignature::signFile(arguments.last(), keyFile.readAll(), identifier, version, &error)) {
        err << "tessiv-codesign: " << error << '\n';
        return 1;
    }
    return 0;
}
