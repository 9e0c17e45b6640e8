#pragma once

#include "service/KeychainItems.h"

namespace tessiv {

// The keyring store of the saved sign-in of each panel origin. Its user
// probes with items().contains, fills with items().load (unlocking allowed)
// and SavedLogin::decoded, and saves with SavedLogin::encoded and items().save.
class LoginKeychain {
public:
    static constexpr char kService[] = "local.tessiv.macos.login";

    explicit LoginKeychain(KeychainItems items = KeychainItems(QString::fromLatin1(kService)))
        : m_items(std::move(items)) {}

    const KeychainItems& items() const { return m_items; }

private:
    KeychainItems m_items;
};

}  // namespace tessiv
