/*
 * Turns a refused reply into the PanelError to report. panelError tries its cases in order,
 * sign-in and rate limit before any wording from the server. serverMessage lets that wording
 * through only when it passes tests of length, characters, secrecy and vocabulary; the rest is
 * judged by path, status and code in fallback. isRetryableRefusal reads the resulting error, so
 * the kind chosen here also decides whether another origin may serve the request.
 */
#include "service/GatewayOutcome.h"

#include "ui/Localization.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <array>

namespace tessiv {

namespace {

// Both limits hold at once: 240 four-byte characters fill the 960 bytes exactly, while 241 ASCII
// letters are few bytes but too many characters.
constexpr qsizetype kMaxMessageBytes = 960;
constexpr int kMaxMessageCharacters = 240;

QString rateLimitText() {
    return localized(QStringLiteral("请求过于频繁，请稍后重试。"), QStringLiteral("Too many requests. Try again later."));
}
QString signInText() {
    return localized(QStringLiteral("邮箱或密码错误。"), QStringLiteral("The email or password is incorrect."));
}
QString genericText() {
    return localized(QStringLiteral("暂时无法完成此操作，请稍后重试。"),
                     QStringLiteral("Couldn't complete this action. Try again later."));
}

const QRegularExpression& technicalErrorTerms() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(面板|远程配置|密钥|加密(?:订阅)?网关|\b(?:panel|mihomo)\b|v2[\s_-]*board|)"
                       R"(encrypted[\s_-]+(?:(?:subscription|api)[\s_-]+)?gateway|\bremote[\s_-]+config(?:uration)?\b|)"
                       R"(\b(?:site|config(?:uration)?|encryption|decryption|signing)[\s_-]+keys?\b)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// A letter with a combining accent counts as 1. The finder starts at 0, so each step closes one
// grapheme and an empty text gives 0.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

bool hasControlOrLineBreak(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
        // U+2028 and U+2029 are separators by category, so the test above lets them through.
        if ((c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    }
    return false;
}

// Looks at the payload's top-level text members, by case-sensitive substring: with "email_code"
// sent as "123456", a message quoting 123456 is held back.
bool mentionsPrivateValue(const QString& message, const nlohmann::json& payload) {
    if (!payload.is_object()) return false;
    for (const auto& [name, value] : payload.items()) {
        if (!GatewayOutcome::isPrivateParameter(name) || !value.is_string()) continue;
        const auto& text = value.get_ref<const std::string&>();
        // Every text contains the empty one, so an empty parameter would block every message.
        if (!text.empty() && message.contains(QString::fromStdString(text))) return true;
    }
    return false;
}

// At login a 401 or 403 means wrong credentials, not a lost session. A refusal outside 400 to 599,
// such as ok false with status 200, contradicts itself and becomes invalidResponse.
PanelError fallback(int status, const std::optional<QString>& code, const QString& path) {
    if (path == QLatin1String("passport/auth/login") &&
        (code == QLatin1String("AUTH_INVALID") || status == 401 || status == 403)) {
        return PanelError::rejected(signInText());
    }
    if (status >= 400 && status <= 599) return PanelError::serverStatus(status);
    return PanelError::invalidResponse();
}

PanelError serverMessage(int status, const std::optional<QString>& code, const std::optional<QString>& message,
                         const QString& path, const nlohmann::json& payload) {
    if (!message) return fallback(status, code, path);
    const QString trimmed = message->trimmed();
    if (trimmed.isEmpty() || trimmed.toUtf8().size() > kMaxMessageBytes ||
        graphemeCount(trimmed) > kMaxMessageCharacters || hasControlOrLineBreak(trimmed) ||
        trimmed.contains(u'<') || trimmed.contains(u'>') || trimmed.contains(u"://") ||
        mentionsPrivateValue(trimmed, payload)) {
        return fallback(status, code, path);
    }
    // Unlike the tests above, this stays a rejection rather than going to fallback, so
    // isRetryableRefusal says no to it.
    if (technicalErrorTerms().match(trimmed).hasMatch()) return PanelError::rejected(genericText());
    return PanelError::rejected(trimmed);
}

}  // namespace

bool GatewayOutcome::isPrivateParameter(const std::string& name) {
    static const std::array<std::string_view, 13> names = {
        "auth_data", "access_token", "token", "email", "password", "new_password", "old_password",
        "email_code", "invite_code", "code", "recaptcha_data", "captcha_token", "withdraw_account"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The order matters: a 401 with a token sent asks for a new sign-in, whatever its code, before any
// message is considered. A 422 with "VALIDATION_ERROR" may show its message; a 500 with
// "UPSTREAM_ERROR" falls through to serverStatus(500).
PanelError GatewayOutcome::panelError(int status, const std::optional<QString>& code,
                                      const std::optional<QString>& message, const QString& path, bool authenticated,
                                      const nlohmann::json& payload) {
    if (authenticated && (code == QLatin1String("AUTH_INVALID") || status == 401 || status == 403)) {
        return PanelError::signInRequired();
    }
    if (status == 429 || code == QLatin1String("RATE_LIMITED")) return PanelError::rejected(rateLimitText());
    if (code == QLatin1String("AUTH_BUSINESS_ERROR")) return serverMessage(status, code, message, path, payload);
    const bool clientStatus = status == 400 || status == 402 || status == 409 || status == 422;
    if (clientStatus && (code == QLatin1String("VALIDATION_ERROR") || code == QLatin1String("UPSTREAM_ERROR"))) {
        return serverMessage(status, code, message, path, payload);
    }
    return fallback(status, code, path);
}

// Needs the code that the error was made from: a 503 with "GATEWAY_ERROR" or no code passes, a 503
// with "VALIDATION_ERROR" does not.
bool GatewayOutcome::isRetryableRefusal(const PanelError& error, const std::optional<QString>& code) {
    if (error.kind() != PanelError::Kind::serverStatus) return false;
    const int status = error.status();
    if (status != 408 && (status < 500 || status > 599)) return false;
    return !code || code == QLatin1String("UPSTREAM_ERROR") || code == QLatin1String("GATEWAY_ERROR");
}

}  // namespace tessiv
