// tessiv-codesign sign --key KEY.pem --identifier ID --version VERSION FILE
//   writes FILE.sig, the detached signature our checkers read;
// tessiv-codesign manifest --key KEY.pem --identifier ID DIR
//   writes DIR/CodeSignature, the signed list of the whole tree.
// Used by the build and the install; never installed.
#include "codesign/CodeSignature.h"
#include "codesign/TreeManifest.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto arguments = app.arguments().mid(1);
    QTextStream err(stderr);
    const QString verb = arguments.value(0);
    const bool sign = verb == u"sign" && arguments.size() == 8;
    const bool manifest = verb == u"manifest" && arguments.size() == 6;
    if (!sign && !manifest) {
        err << "usage: tessiv-codesign sign --key KEY.pem --identifier ID --version VERSION FILE\n"
               "       tessiv-codesign manifest --key KEY.pem --identifier ID DIR\n";
        return 2;
    }
    QString key, identifier, version;
    for (int i = 1; i + 1 < arguments.size() - 1; i += 2) {
        if (arguments[i] == u"--key") key = arguments[i + 1];
        else if (arguments[i] == u"--identifier") identifier = arguments[i + 1];
        else if (arguments[i] == u"--version") version = arguments[i + 1];
    }
    QFile keyFile(key);
    if (key.isEmpty() || identifier.isEmpty() || (sign && version.isEmpty()) || !keyFile.open(QIODevice::ReadOnly)) {
        err << "tessiv-codesign: missing or unreadable key, identifier or version\n";
        return 2;
    }
    QString error;
    const bool signedIt =
        sign ? tessiv::platform::CodeSignature::signFile(arguments.last(), keyFile.readAll(), identifier, version, &error)
             : tessiv::platform::TreeManifest::sign(arguments.last(), identifier, keyFile.readAll(), &error);
    if (!signedIt) {
        err << "tessiv-codesign: " << error << '\n';
        return 1;
    }
    return 0;
}
