/*
 * Measures a new ticket's draft against its limits and decides whether it may be sent; the checks
 * use the trimmed texts, so blanks around a text neither count towards a limit nor fill an empty
 * field.
 */
#include "screens/support/SupportTicketDraft.h"

#include "panel/PanelText.h"
#include "ui/Localization.h"
#include "ui/TextMeasures.h"

namespace tessiv {

namespace {

// Unicode scalars; a lone surrogate counts as the U+FFFD that is sent.
qsizetype scalarCount(QStringView text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is two QChars but one scalar, so the index jumps over its second half:
        // "a" followed by one such pair has size 3 and counts as 2.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

}  // namespace

QString SupportTicketDraft::trimmedSubject() const { return trimmedText(subject); }

QString SupportTicketDraft::trimmedMessage() const { return trimmedText(message); }

std::optional<QString> SupportTicketDraft::validation(const std::optional<QLocale>& locale) const {
    const QString title = trimmedSubject();
    if (scalarCount(title) > kSubjectScalarLimit || hasControlCharacter(title)) {
        return localized(QStringLiteral("请缩短标题，并使用单行文字。"),
                         QStringLiteral("Shorten the subject and keep it to one line."), locale);
    }
    if (utf8Size(trimmedMessage()) > kMessageByteLimit) {
        return localized(QStringLiteral("问题描述过长，请精简后提交。"),
                         QStringLiteral("Shorten your description before submitting."), locale);
    }
    return std::nullopt;
}

bool SupportTicketDraft::canSubmit(bool isSubmitting, const std::optional<SubmissionIssue>& issue) const {
    if (isSubmitting) return false;
    if (issue && !issue->allowsRetry()) return false;
    if (trimmedSubject().isEmpty() || trimmedMessage().isEmpty()) return false;
    // Only whether there is a limit text matters here, not its language, so no locale is passed.
    return !validation();
}

}  // namespace tessiv
