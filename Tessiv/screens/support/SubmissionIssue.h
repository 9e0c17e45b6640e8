#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// Why a write from a sheet failed, sorted by what the user may do next:
// correct it and send again (rejected), sign in again (expired), or check on
// the website first because the request may have reached the panel
// (unconfirmed). Sheets that file tickets or move commission share it.
struct SubmissionIssue {
    enum class Kind { rejected, expired, unconfirmed };

    Kind kind = Kind::unconfirmed;
    QString rejection;  // the refusal text exactly as thrown (rejected only)

    static SubmissionIssue rejected(QString text) { return {Kind::rejected, std::move(text)}; }
    static SubmissionIssue expired() { return {Kind::expired, {}}; }
    static SubmissionIssue unconfirmed() { return {Kind::unconfirmed, {}}; }

    // PanelError::rejected and signInRequired have their own kinds; every
    // other failure, of the panel or not, leaves the outcome unknown.
    static SubmissionIssue classify(const std::exception_ptr& failure);

    // Whether the same sheet may send again after this issue.
    bool allowsRetry() const { return kind == Kind::rejected; }

    // The text shown for the issue; a refusal goes through the text tables.
    QString message(const std::optional<QLocale>& locale = std::nullopt) const;

    friend bool operator==(const SubmissionIssue&, const SubmissionIssue&) = default;
};

}  // namespace tessiv
