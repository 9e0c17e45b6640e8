/*
 * Sorts a caught failure into what the user can do next and gives the text for it. Whatever is not
 * clearly a refusal or an expired sign-in ends as unconfirmed.
 */
#include "screens/support/SubmissionIssue.h"

#include "service/PanelError.h"
#include "ui/Localization.h"

namespace tessiv {

SubmissionIssue SubmissionIssue::classify(const std::exception_ptr& failure) {
    try {
        // A null pointer must not be rethrown; it falls through to unconfirmed.
        if (failure) std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        if (error.kind() == PanelError::Kind::rejected) return rejected(error.message());
        if (error.kind() == PanelError::Kind::signInRequired) return expired();
    } catch (...) {
    }
    return unconfirmed();
}

QString SubmissionIssue::message(const std::optional<QLocale>& locale) const {
    switch (kind) {
    case Kind::rejected:
        // The refusal text serves as the key for the lookup, so it has to be kept exactly as
        // thrown.
        return L(rejection, locale);
    case Kind::expired:
        return localized(QStringLiteral("登录已过期，请重新登录。"), QStringLiteral("Your session expired. Sign in again."),
                         locale);
    case Kind::unconfirmed:
        break;
    }
    return localized(QStringLiteral("暂时无法确认提交结果，请先在账户网站查看工单。"),
                     QStringLiteral("The submission couldn\u2019t be confirmed. Check your tickets on the account "
                                    "website first."),
                     locale);
}

}  // namespace tessiv
