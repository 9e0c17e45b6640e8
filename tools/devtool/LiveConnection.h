#pragma once

#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"

#include <QList>
#include <QString>
#include <QTextStream>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessiv::devtool {

// The connection model's real parts for a run of the tool: the core's
// engine and the in-process system proxy over a file store (`store`, with
// its state under store/tessiv-state unless `stateDirectory` says
// otherwise) or, without one, the desktop's own settings.
struct LiveConnection {
    std::shared_ptr<MihomoConnectionEngine> engine;
    ConnectionModel::Dependencies dependencies;
};

LiveConnection liveConnection(const QString& store, const QString& stateDirectory, const QList<QUrl>& probeURLs);

// Reads the engine profile in `path`, or builds it from `fallback` when no
// path is given (neither: no profile). False after reporting on `err`.
bool readProfile(const QString& path, const std::optional<QByteArray>& fallback, std::optional<MihomoProfile>& profile,
                 QTextStream& err);

}  // namespace tessiv::devtool
