#include "app/TessivApp.h"

#include "app/TessivWindow.h"
#include "settings/FileUserDefaults.h"
#include "ui/AppPreferences.h"

#include <QApplication>

#include <memory>

namespace tessiv {

int TessivApp::run(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessiv"));

    auto defaults = std::make_shared<platform::FileUserDefaults>(platform::FileUserDefaults::defaultPath());
    if (defaults->loadError()) {
        qWarning("settings file %s not read: %s", qUtf8Printable(defaults->path()), qUtf8Printable(*defaults->loadError()));
    }
    platform::UserDefaults::setStandard(defaults);
    AppPreferences preferences(defaults);

    TessivWindow window(preferences);
    window.show();
    const int status = QApplication::exec();
    defaults->sync();
    return status;
}

}  // namespace tessiv
