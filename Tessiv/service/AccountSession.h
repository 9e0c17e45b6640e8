#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessiv {

// A signed-in account: the e-mail that signed in, the panel's authorization
// token, and the canonical panel origin that issued the token.
struct AccountSession {
    QString email;
    QString authorization;
    std::optional<QUrl> panelURL;

    friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

}  // namespace tessiv
