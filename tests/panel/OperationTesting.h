#pragma once

#include "PanelFixture.h"

#include "panel/PanelClient.h"
#include "service/AccountSession.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"
#include "settings/UserDefaults.h"
#include "support/MemoryUserDefaults.h"

#include <QByteArray>
#include <QUrl>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessiv::testing {

// The website address every operation test's client holds.
inline const QUrl kTestWebsite = QUrl(QStringLiteral("https://www.example.test/"));

// {"rules": [...]} from rule objects written as JSON text.
inline QByteArray gatewayScript(const std::vector<std::string>& rules, const std::string& website = {}) {
    std::string joined;
    for (const auto& rule : rules) joined += (joined.empty() ? "" : ",") + rule;
    std::string script = R"({"rules":[)" + joined + "]";
    if (!website.empty()) script += R"(,"website":)" + website;
    return QByteArray::fromStdString(script + "}");
}

// One scripted answer: the data for a path and method, or a refusal.
inline std::string answer(const std::string& path, const std::string& method, const std::string& data) {
    return R"({"path":")" + path + R"(","method":")" + method + R"(","data":)" + data + "}";
}

inline PanelClient clientOf(const PanelFixture& fixture) { return PanelClient(kTestWebsite, fixture.gateway()); }

// A session the fixture's client accepts.
inline AccountSession sessionFor(const PanelFixture& fixture) {
    return AccountSession{QStringLiteral("a@example.test"), QStringLiteral("token-1"), fixture.origin()};
}

// The members a payload carried, each value as compact JSON (so "5" and 5 differ).
inline std::map<std::string, std::string> sentMembers(const JsonValue& payload) {
    std::map<std::string, std::string> result;
    for (const auto& member : payload.members()) {
        if (member.name != "auth_data") result[member.name] = member.value.serialized();
    }
    return result;
}


// Sets the interface language for as long as it lives.
class ScopedLanguage {
public:
    explicit ScopedLanguage(const char* language) : m_defaults(std::make_shared<MemoryUserDefaults>()) {
        m_defaults->setValue(QStringLiteral("tessiv.preferences.language"), QString::fromLatin1(language));
        platform::UserDefaults::setStandard(m_defaults);
    }
    void set(const char* language) {
        m_defaults->setValue(QStringLiteral("tessiv.preferences.language"), QString::fromLatin1(language));
    }
    ~ScopedLanguage() { platform::UserDefaults::setStandard(nullptr); }

private:
    std::shared_ptr<MemoryUserDefaults> m_defaults;
};

// The message of a PanelError::rejected, or nothing for any other outcome.
inline std::optional<QString> rejectionOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        if (error.kind() == PanelError::Kind::rejected) return error.message();
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace tessiv::testing
