#pragma once

#include "secrets/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tessiv {

// Generic-password items of one keyring service in the user's default
// keyring, addressed by account. Items of a panel origin use the origin's
// canonical text as their account. Every operation may throw
// LoginKeychainError.
class KeychainItems {
public:
    explicit KeychainItems(QString service,
                           std::shared_ptr<platform::SecretStore> store = platform::SecretStore::standard());

    const QString& service() const { return m_service; }

    // Whether the origin has an item; never asks the user to unlock.
    QCoro::Task<bool> contains(QUrl origin) const;
    QCoro::Task<std::optional<QByteArray>> load(QUrl origin, bool allowAuthentication) const;
    // Updates the origin's item, or creates it when there is none.
    QCoro::Task<void> save(QByteArray data, QUrl origin) const;

    QCoro::Task<bool> containsAccount(QString account) const;
    // The item's data; nothing when there is no item, and also when the item
    // is locked while authentication is not allowed.
    QCoro::Task<std::optional<QByteArray>> loadAccount(QString account, bool allowAuthentication) const;
    QCoro::Task<void> saveAccount(QByteArray data, QString account) const;
    // Deletes the item; an absent item counts as deleted.
    QCoro::Task<void> removeAccount(QString account) const;

    // The account of a panel origin: the canonical origin's text, or nothing
    // when the origin is not an acceptable panel origin.
    static std::optional<QString> account(const QUrl& origin);

private:
    // The account, or invalidOrigin before the keyring is touched.
    static QString requireAccount(const QUrl& origin);
    // Throws when no keyring store is installed.
    platform::SecretStore& store() const;

    QString m_service;
    std::shared_ptr<platform::SecretStore> m_store;
};

}  // namespace tessiv
