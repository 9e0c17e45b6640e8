#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tessiv::testing {

// Gives the test program temporary, configuration, data, cache and state
// folders of its own, before anything reads them, and removes them at the
// end: tests that run beside each other, or beside other programs of the
// same user, never meet in these folders. Made in the folder TMPDIR names
// (else /tmp); the names stay short enough for Unix socket paths inside.
class PrivateFolders {
public:
    PrivateFolders() {
        const char* outer = std::getenv("TMPDIR");
        std::string pattern = std::string(outer && *outer ? outer : "/tmp") + "/tessiv-test.XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        m_root = pattern;
        const std::pair<const char*, const char*> folders[] = {{"TMPDIR", "/tmp"},
                                                                {"XDG_CONFIG_HOME", "/config"},
                                                                {"XDG_DATA_HOME", "/data"},
                                                                {"XDG_CACHE_HOME", "/cache"},
                                                                {"XDG_STATE_HOME", "/state"}};
        for (const auto& [variable, name] : folders) {
            const std::string path = m_root + name;
            std::error_code ignored;
            std::filesystem::create_directory(path, ignored);
            ::setenv(variable, path.c_str(), 1);
        }
    }
    ~PrivateFolders() {
        if (m_root.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    std::string m_root;
};

}  // namespace tessiv::testing
