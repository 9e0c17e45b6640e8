#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessiv {

// The saved sign-in of a panel origin: e-mail and password, both required
// (an empty password is kept as it is).
struct SavedLogin {
    QString email;
    QString password;

    QByteArray encoded() const;
    // Nothing when it is not a JSON object with both strings.
    static std::optional<SavedLogin> decoded(const QByteArray& json);

    friend bool operator==(const SavedLogin&, const SavedLogin&) = default;
};

}  // namespace tessiv
