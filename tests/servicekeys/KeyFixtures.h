#pragma once

#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <sys/types.h>

namespace tessiv::testing {

// Runs a coroutine and gives the error of the given type it threw, if any.
template <typename Error, typename Task>
std::optional<Error> errorOf(Task&& task) {
    try {
        run(std::forward<Task>(task));
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Writes a file with the given bytes and permission bits; false on failure.
bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

// The Base64URL text form of a master key of `size` bytes (no padding).
QByteArray masterKeyText(qsizetype size = 32, char fill = 'k');

// An application directory in a temporary folder: Info.plist (with the
// bundle identifier when given) and share/tessiv/. Installed as the
// process's application directory while the object lives.
class ScopedApplicationDirectory {
public:
    explicit ScopedApplicationDirectory(const std::optional<QString>& bundleIdentifier = QStringLiteral("local.tessiv.macos"));
    ~ScopedApplicationDirectory();
    ScopedApplicationDirectory(const ScopedApplicationDirectory&) = delete;
    ScopedApplicationDirectory& operator=(const ScopedApplicationDirectory&) = delete;

    QString path() const { return m_dir.path(); }
    QString resourcePath(const QString& name) const;

private:
    QTemporaryDir m_dir;
};

}  // namespace tessiv::testing
