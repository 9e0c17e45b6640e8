#pragma once

#include "service/AccountSession.h"
#include "service/KeychainItems.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tessiv {

// The signed-in session of each panel origin, kept in the keyring as a small
// JSON record and checked on the way in and out. Every operation may throw
// LoginKeychainError.
class SessionKeychain {
public:
    static constexpr char kService[] = "local.tessiv.macos.session";
    static constexpr qsizetype kRecordLimit = 24'576;
    static constexpr qsizetype kOriginLimit = 2048;

    // The stored form: {"email", "authorization", "gateway"}, all required.
    struct Record {
        QString email;
        QString authorization;
        QString gateway;

        // E-mail of 3 to 512 bytes with an inner "@" and no space or control
        // character; authorization of 1 to 8192 bytes whose token (after an
        // optional "bearer " in any case) is printable ASCII without spaces.
        bool isValid() const;
        QByteArray encoded() const;
        // Nothing when it is not a JSON object with the three strings.
        static std::optional<Record> decoded(const QByteArray& json);
    };

    explicit SessionKeychain(KeychainItems items = KeychainItems(QString::fromLatin1(kService)))
        : m_items(std::move(items)) {}

    const KeychainItems& items() const { return m_items; }

    // The stored session of the origin. Without authentication a stored
    // session that needs unlocking is unavailable(-25308), not nothing.
    QCoro::Task<std::optional<AccountSession>> load(QUrl origin, bool allowAuthentication) const;
    QCoro::Task<void> save(AccountSession session, QUrl origin) const;
    // Deletes the stored session only while it still is this session.
    QCoro::Task<void> remove(AccountSession session, QUrl origin) const;
    // Deletes the stored session whatever it holds.
    QCoro::Task<void> remove(QUrl origin) const;

    // The canonical origin under which sessions of the origin are kept;
    // invalidOrigin for an origin that is too long or not a panel origin.
    static QUrl gateway(const QUrl& origin);

private:
    KeychainItems m_items;
};

}  // namespace tessiv
