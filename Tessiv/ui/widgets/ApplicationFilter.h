#pragma once

#include <QCoreApplication>
#include <QPointer>

namespace tessiv {

// The one event filter of type `Filter` on the running application, made by
// `make` on first use. The application owns it, so a later application gets
// a new one.
template <typename Filter, typename Make>
Filter& applicationFilter(Make make) {
    static QPointer<Filter> filter;
    if (!filter) {
        filter = make();
        filter->setParent(QCoreApplication::instance());
        if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(filter);
    }
    return *filter;
}

}  // namespace tessiv
