#pragma once

#include <QString>
#include <QtGlobal>

#include <variant>

namespace tessiv {

// What the user asked to do with the available commission.
enum class CommissionAction { transfer, withdraw };

inline QString rawValue(CommissionAction action) {
    return action == CommissionAction::transfer ? QStringLiteral("transfer") : QStringLiteral("withdraw");
}

// What the commission sheet hands its presenter: a transfer of whole cents,
// or a withdrawal request with the payout method as the panel named it and
// the trimmed payout account.
struct CommissionTransfer {
    qint64 cents = 0;
    friend bool operator==(const CommissionTransfer&, const CommissionTransfer&) = default;
};
struct CommissionWithdrawal {
    QString method;
    QString account;
    friend bool operator==(const CommissionWithdrawal&, const CommissionWithdrawal&) = default;
};
using CommissionSubmission = std::variant<CommissionTransfer, CommissionWithdrawal>;

}  // namespace tessiv
