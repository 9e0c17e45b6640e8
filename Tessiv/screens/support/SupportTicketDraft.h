#pragma once

#include "screens/support/SubmissionIssue.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace tessiv {

// What the new-ticket sheet holds while the user types, with the limits the
// panel client enforces, checked live.
struct SupportTicketDraft {
    static constexpr qsizetype kSubjectScalarLimit = 255;
    static constexpr qsizetype kMessageByteLimit = 65'535;

    QString subject;
    QString message;

    QString trimmedSubject() const;
    QString trimmedMessage() const;

    // The one limit text to show: a bad subject (too many scalars, or a
    // control or format character) hides the description's check. Empty
    // fields pass.
    std::optional<QString> validation(const std::optional<QLocale>& locale = std::nullopt) const;

    // Whether Submit may send now.
    bool canSubmit(bool isSubmitting, const std::optional<SubmissionIssue>& issue) const;
};

}  // namespace tessiv
