#pragma once

#include <QCoreApplication>
#include <QPointer>

namespace tessiv {

// Makes the application own `filter` and see every event through it.
void installOnApplication(QObject* filter);

// The one event filter of type `Filter` on the running application, made by
// `make` on first use. The application owns it, so a later application gets
// a new one.
//
// The kit's input filters, FocusVisibility (when a focus ring shows) and
// ButtonKeys (what Return and Enter press), are installed here as the
// application starts (ApplicationFilter.cpp); FocusKeeper on first use.
template <typename Filter, typename Make>
Filter& applicationFilter(Make make) {
    static QPointer<Filter> filter;
    if (!filter) {
        filter = make();
        installOnApplication(filter);
    }
    return *filter;
}

}  // namespace tessiv
