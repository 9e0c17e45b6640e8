#include "ui/widgets/ApplicationFilter.h"

#include "ui/widgets/ButtonKeys.h"
#include "ui/widgets/FocusVisibility.h"

#include <QApplication>

namespace tessiv {
namespace {

// Every widget application has the kit's keyboard rules from its start,
// before any window takes a key.
void installInputFilters() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    FocusVisibility::instance();
    ButtonKeys::instance();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installInputFilters)

void installOnApplication(QObject* filter) {
    filter->setParent(QCoreApplication::instance());
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace tessiv
