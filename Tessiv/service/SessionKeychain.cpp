/*
 * Keeps one signed-in session per panel origin in the keyring, as a JSON record filed under the
 * canonical origin. Each public operation first passes its origin through gateway(), so different
 * spellings of an origin reach the same entry. Saving and loading apply the same validity and size
 * rules, and the record repeats its origin so that loading can notice an entry filed in the wrong
 * place. Removing a given session goes through load() first, to avoid deleting a newer one.
 */
#include "service/SessionKeychain.h"

#include "service/JsonValue.h"
#include "service/LoginKeychainError.h"
#include "service/PanelOrigin.h"

namespace tessiv {
namespace {

using Kind = LoginKeychainError::Kind;

constexpr qsizetype kEmailMinimum = 3;
constexpr qsizetype kEmailMaximum = 512;
constexpr qsizetype kAuthorizationMaximum = 8192;

// White space, line breaks and control or format characters (Cc, Cf).
bool isSpaceOrControl(char32_t codePoint) {
    const QChar::Category category = QChar::category(codePoint);
    return QChar::isSpace(codePoint) || category == QChar::Other_Control || category == QChar::Other_Format;
}

bool isValidEmail(const QString& email) {
    const qsizetype size = email.toUtf8().size();
    if (size < kEmailMinimum || size > kEmailMaximum) return false;
    // Needs an @ with something on both sides; "a@b" is the shortest that passes.
    if (!email.contains(u'@') || email.startsWith(u'@') || email.endsWith(u'@')) return false;
    for (const char32_t codePoint : email.toUcs4()) {
        if (isSpaceOrControl(codePoint)) return false;
    }
    return true;
}

bool isValidAuthorization(const QString& authorization) {
    const QByteArray bytes = authorization.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kAuthorizationMaximum) return false;
    // The scheme is optional and matched in any case: "Bearer abc" and "abc" both leave "abc",
    // while "Bearer " alone leaves nothing and fails. "Basic abc" keeps its space, which the range
    // below refuses.
    const QString token = authorization.left(7).toLower() == QLatin1String("bearer ") ? authorization.mid(7) : authorization;
    const QByteArray tokenBytes = token.toUtf8();
    if (tokenBytes.isEmpty()) return false;
    for (const char byte : tokenBytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x21 || value > 0x7e) return false;
    }
    return true;
}

// The one spelling used for the account name and the record's gateway; load() compares these as
// strings, so both must come from here.
QString text(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

QString stringMember(const JsonValue& object, std::string_view name, bool& ok) {
    const JsonValue* value = object.find(name);
    const auto string = value ? value->toQString() : std::nullopt;
    // Only ever cleared, never set, so one flag can gather the result of several calls.
    if (!string) ok = false;
    return string.value_or(QString());
}

}  // namespace

bool SessionKeychain::Record::isValid() const { return isValidEmail(email) && isValidAuthorization(authorization); }

QByteArray SessionKeychain::Record::encoded() const {
    const JsonValue object = JsonValue::object({
        {"email", JsonValue::string(email.toStdString())},
        {"authorization", JsonValue::string(authorization.toStdString())},
        {"gateway", JsonValue::string(gateway.toStdString())},
    });
    return QByteArray::fromStdString(object.serialized());
}

std::optional<SessionKeychain::Record> SessionKeychain::Record::decoded(const QByteArray& json) {
    try {
        const JsonValue object = JsonValue::parse(json);
        // A repeated member would make the record mean two things.
        if (!object.isObject() || object.hasDuplicateMembers()) return std::nullopt;
        bool ok = true;
        Record record{stringMember(object, "email", ok), stringMember(object, "authorization", ok),
                      stringMember(object, "gateway", ok)};
        if (!ok) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QUrl SessionKeychain::gateway(const QUrl& origin) {
    const QString absolute = text(origin);
    // Measured in encoded bytes, before any parsing of the address.
    if (absolute.toUtf8().size() > kOriginLimit) throw LoginKeychainError(Kind::invalidOrigin);
    const auto canonical = validatedPanelURL(absolute);
    if (!canonical) throw LoginKeychainError(Kind::invalidOrigin);
    return *canonical;
}

QCoro::Task<std::optional<AccountSession>> SessionKeychain::load(QUrl origin, bool allowAuthentication) const {
    const QUrl sessionOrigin = gateway(origin);
    const auto data = co_await m_items.load(sessionOrigin, allowAuthentication);
    if (!data) {
        // With unlocking allowed, no data means no session. Without it, no data may also mean a
        // locked entry, which contains() tells apart.
        if (allowAuthentication) co_return std::nullopt;
        const bool stored = co_await m_items.contains(sessionOrigin);
        if (!stored) co_return std::nullopt;
        // It is there, but reading it would need the user to unlock it.
        throw LoginKeychainError::unavailable(platform::secret_status::interactionNotAllowed);
    }
    if (data->isEmpty() || data->size() > kRecordLimit) throw LoginKeychainError(Kind::invalidSession);
    const auto record = Record::decoded(*data);
    // The content rules run again, since the keyring may hold a record that save() did not write.
    if (!record || record->gateway != text(sessionOrigin) || !record->isValid()) {
        throw LoginKeychainError(Kind::invalidSession);
    }
    co_return AccountSession{record->email, record->authorization, sessionOrigin};
}

QCoro::Task<void> SessionKeychain::save(AccountSession session, QUrl origin) const {
    const QUrl sessionOrigin = gateway(origin);
    if (!session.panelURL) throw LoginKeychainError(Kind::invalidSession);
    // Both sides are canonical here, so a mere difference in spelling does not count as another
    // origin.
    if (gateway(*session.panelURL) != sessionOrigin) throw LoginKeychainError(Kind::invalidSession);
    const Record record{session.email, session.authorization, text(sessionOrigin)};
    if (!record.isValid()) throw LoginKeychainError(Kind::invalidSession);
    const QByteArray data = record.encoded();
    // Keeps save() from storing a record that load() would refuse for its size.
    if (data.size() > kRecordLimit) throw LoginKeychainError(Kind::invalidSession);
    co_await m_items.save(data, sessionOrigin);
}

QCoro::Task<void> SessionKeychain::remove(AccountSession session, QUrl origin) const {
    const QUrl sessionOrigin = gateway(origin);
    // A session without a panel address, or of another origin, has nothing to remove here and is
    // no error, unlike in save().
    if (!session.panelURL) co_return;
    if (gateway(*session.panelURL) != sessionOrigin) co_return;
    // Never prompts: a locked entry makes this throw, and so does a damaged one, and both stay in
    // the keyring.
    const auto stored = co_await load(sessionOrigin, false);
    if (!stored) co_return;
    // A later sign-in has replaced it: that session stays.
    if (stored->email != session.email || stored->authorization != session.authorization) co_return;
    const QString account = text(sessionOrigin);
    co_await m_items.removeAccount(account);
}

// Deletes without reading, so it also clears a record that load() rejects as invalid.
QCoro::Task<void> SessionKeychain::remove(QUrl origin) const {
    const QString account = text(gateway(origin));
    co_await m_items.removeAccount(account);
}

}  // namespace tessiv
