#pragma once

#include <QString>

#include <optional>

namespace tessiv::platform {

// The application directory: Tessiv/ in the build tree, /opt/tessiv/
// installed. It holds Info.plist, bin/, libexec/ and share/tessiv/ (the
// resources). The program runs "from a bundle" when its executable lies in
// bin/ of a directory whose Info.plist has package type APPL.
class ApplicationDirectory {
public:
    // The directory the running executable belongs to, when it runs from one.
    static std::optional<QString> located();

    // The directory in use: the one set by use(), else located().
    static std::optional<QString> current();
    // Points the process at another application directory (tests, tools).
    static void use(const std::optional<QString>& root);

    // Whether <root>/Info.plist names an application package.
    static bool isApplicationDirectory(const QString& root);

    // Absolute path of a resource file, share/tessiv/<name>; nothing when no
    // application directory is in use.
    static std::optional<QString> resourcePath(const QString& name);
};

}  // namespace tessiv::platform
