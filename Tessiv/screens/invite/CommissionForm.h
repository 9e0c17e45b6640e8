#pragma once

#include "panel/PanelDecimal.h"
#include "panel/PanelInvite.h"
#include "screens/invite/CommissionAction.h"

#include <QLocale>
#include <QString>
#include <QStringView>

#include <optional>

namespace tessiv {

// The commission sheet's form and its rules, free of widgets: the amount as
// typed, the payout method and account, and what they submit.
struct CommissionForm {
    CommissionAction action = CommissionAction::transfer;
    PanelDecimal availableCents;
    QString amount;
    QString method;
    QString account;

    // The amount text as whole cents: the locale's decimal separator or "."
    // between at most two groups of ASCII digits, the fraction one or two
    // digits, 1 cent up to the available commission (compared exactly). No
    // rounding: an accepted text names an exact number of cents.
    static std::optional<qint64> transferCents(QStringView text, const PanelDecimal& availableCents,
                                               const std::optional<QLocale>& locale = std::nullopt) {
        // Inline, so that the optional stays in registers: returned from
        // another unit, it went through memory and stalled every keystroke's
        // parse on reading back what had just been written.
        const qint64 cents = transferCentsOrZero(text, availableCents, locale);
        if (cents > 0) return cents;
        return std::nullopt;
    }
    // The same, 0 standing for no amount (0 cents is none either).
    static qint64 transferCentsOrZero(QStringView text, const PanelDecimal& availableCents,
                                      const std::optional<QLocale>& locale);
    std::optional<qint64> transferCents(const std::optional<QLocale>& locale) const {
        return transferCents(amount, availableCents, locale);
    }
    // Whether the hint under the amount shows: some text, but no amount.
    bool showsAmountHint(const std::optional<QLocale>& locale) const;

    // What the form submits with these options, or none while it may not.
    std::optional<CommissionSubmission> submission(const PanelCommissionOptions& options,
                                                   const std::optional<QLocale>& locale) const;
    // The account as it is sent: trimmed of white space at both ends.
    QString trimmedAccount() const { return account.trimmed(); }
};

}  // namespace tessiv
