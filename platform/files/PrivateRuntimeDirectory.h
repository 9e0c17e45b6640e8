#pragma once

#include <QString>
#include <QStringList>

namespace tessiv::platform {

// The user's own folder for sockets, locks and short-lived private files.
// $XDG_RUNTIME_DIR is taken only when it is a real directory (not a link)
// owned by the effective user with mode 0700, as Qt checks its own runtime
// location; a folder others can write would let them answer in our place.
// Otherwise a private folder in the temporary folder serves instead.
class PrivateRuntimeDirectory {
public:
    // Whether `path` is a real directory of the effective user with mode 0700.
    static bool isPrivate(const QString& path);
    // Makes `path` with mode 0700 when nothing is there; then as isPrivate().
    static bool ensure(const QString& path);

    // The folders to use, best first: $XDG_RUNTIME_DIR when it is private,
    // then "tessiv-runtime-<uid>" in the temporary folder, which ensure()
    // makes on first use.
    static QStringList candidates();

    // The first candidate that ensure() accepts; empty when there is none.
    static QString path();
};

}  // namespace tessiv::platform
