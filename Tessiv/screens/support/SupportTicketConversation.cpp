/*
 * Holds the state of one ticket's conversation: the loaded detail, the reply draft and the
 * progress of a single write. A write passes from perform to submit, which sends it and then,
 * unless the panel rejected it or the session expired, calls refresh to load the ticket again.
 * refresh compares the loaded messages and status with the pending action to settle a write whose
 * outcome is unknown or not yet visible. Loads and writes exclude each other, and changed() tells
 * the view to read the state again.
 */
#include "screens/support/SupportTicketConversation.h"

#include "async/TaskHandle.h"
#include "panel/PanelSupportOperations.h"
#include "panel/PanelText.h"
#include "service/PanelError.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"
#include "ui/TextMeasures.h"

#include <algorithm>

namespace tessiv {

// Tells whether a loaded ticket shows the effect of a write. With afterMessageID 41, the user's
// own message 42 with the same text proves the reply arrived, while an identical message 40 is an
// earlier one and does not count.
bool SupportTicketConversation::Action::isReflected(const PanelSupportTicketDetail& detail) const {
    if (kind == Kind::close) return detail.ticket.status == PanelSupportTicketStatus::closed;
    // Both sides are normalized because the same visible text can be encoded differently, such as
    // "é" as one code point or as "e" plus a combining accent.
    const QString sent = text.normalized(QString::NormalizationForm_C);
    return std::any_of(detail.messages.cbegin(), detail.messages.cend(), [&](const PanelSupportTicketMessage& message) {
        return message.isFromCurrentUser && message.id > afterMessageID &&
               message.text.normalized(QString::NormalizationForm_C) == sent;
    });
}

// Instances are made as shared pointers because refresh and perform call shared_from_this().
std::shared_ptr<SupportTicketConversation> SupportTicketConversation::make(Inputs inputs) {
    return std::shared_ptr<SupportTicketConversation>(new SupportTicketConversation(std::move(inputs)));
}

SupportTicketConversation::SupportTicketConversation(Inputs inputs) : m_inputs(std::move(inputs)) {}

QString SupportTicketConversation::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_inputs.locale);
}

void SupportTicketConversation::setDraft(const QString& draft) {
    // Setting the same value emits nothing, so a view that writes its text back on changed() does
    // not loop.
    if (draft == m_draft) return;
    m_draft = draft;
    Q_EMIT changed();
}

void SupportTicketConversation::setConfirmClose(bool shown) {
    if (shown == m_confirmClose) return;
    m_confirmClose = shown;
    Q_EMIT changed();
}

void SupportTicketConversation::clearFeedback() {
    if (!m_feedback) return;
    m_feedback.reset();
    Q_EMIT changed();
}

// The limit counts UTF-8 bytes after trimming, not characters: a common Chinese character takes
// three. A draft of exactly the limit is accepted.
bool SupportTicketConversation::draftIsTooLong() const { return utf8Size(trimmedText(m_draft)) > kReplyByteLimit; }

// A pending, unconfirmed or expired write blocks further writes, so the same reply is not sent
// twice while its outcome is open.
bool SupportTicketConversation::canWrite() const {
    return !m_isLoading && !m_loadError && m_writeState.kind == WriteState::Kind::ready;
}

const PanelSupportTicket& SupportTicketConversation::headerTicket() const {
    return m_detail ? m_detail->ticket : m_inputs.ticket;
}

// A leftover draft keeps the editor visible when replies are unavailable, so the text can still be
// read; editorEnabled then turns it off.
bool SupportTicketConversation::showsEditor() const { return m_detail && (m_detail->canReply() || !m_draft.isEmpty()); }

bool SupportTicketConversation::showsButtonRow() const {
    return m_detail && (m_detail->ticket.isOpen || m_detail->canReply());
}

bool SupportTicketConversation::showsCloseButton() const { return m_detail && m_detail->ticket.isOpen; }

bool SupportTicketConversation::showsSendButton() const { return m_detail && m_detail->canReply(); }

bool SupportTicketConversation::canSend() const {
    return canWrite() && !trimmedText(m_draft).isEmpty() && !draftIsTooLong();
}

bool SupportTicketConversation::editorEnabled() const { return canWrite() && m_detail && m_detail->canReply(); }

bool SupportTicketConversation::refreshEnabled() const {
    return !m_isLoading && m_writeState.kind != WriteState::Kind::submitting;
}

bool SupportTicketConversation::doneEnabled() const { return m_writeState.kind != WriteState::Kind::submitting; }

std::optional<QString> SupportTicketConversation::replyAvailability() const {
    if (!m_detail || m_detail->canReply()) return std::nullopt;
    switch (m_detail->ticket.status) {
    case PanelSupportTicketStatus::awaitingSupport:
    case PanelSupportTicketStatus::answered:
        return text(u"客服回复后可继续回复。", u"You can reply after support responds.");
    case PanelSupportTicketStatus::closed: return text(u"工单已关闭。", u"This ticket is closed.");
    case PanelSupportTicketStatus::unknown:
        return text(u"当前无法回复此工单。", u"Replies are currently unavailable for this ticket.");
    }
    return std::nullopt;
}

// Records the highest message id known before sending, whatever the order of the messages, so that
// isReflected can tell the new reply from older ones. It is 0 when nothing is loaded.
SupportTicketConversation::Action SupportTicketConversation::replyAction() const {
    qint64 newest = 0;
    if (m_detail) {
        for (const auto& message : m_detail->messages) newest = std::max(newest, message.id);
    }
    return Action::reply(trimmedText(m_draft), newest);
}

QCoro::Task<void> SupportTicketConversation::refresh(std::stop_token stop) {
    // A second load, or one during a write, returns at once without waiting for the first.
    if (m_isLoading || m_writeState.kind == WriteState::Kind::submitting || stop.stop_requested()) co_return;
    // The load keeps the conversation alive until it has applied its result.
    const auto self = shared_from_this();
    m_isLoading = true;
    m_loadError.reset();
    Q_EMIT changed();
    std::optional<PanelSupportTicketDetail> loaded;
    std::exception_ptr failure;
    try {
        // Awaited by name: this compiler may destroy a temporary of a
        // co_await expression twice.
        auto load = supportTicket(m_inputs.client, m_inputs.ticket.id, m_inputs.session, stop);
        loaded = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stopped load discards its result and any error, but must clear the loading flag or every
    // later refresh would return early.
    if (stop.stop_requested()) {
        m_isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    if (failure) {
        // An expired session gets its own message; any other exception gives the general retry
        // text. The detail loaded earlier stays in place.
        bool expired = false;
        try {
            std::rethrow_exception(failure);
        } catch (const PanelError& error) {
            expired = error.kind() == PanelError::Kind::signInRequired;
        } catch (...) {
        }
        m_loadError = expired ? text(u"登录已过期，请重新登录。", u"Your session expired. Sign in again.")
                              : text(u"暂时无法加载工单，点击刷新重试。",
                                     u"Couldn't load the ticket. Choose Refresh to try again.");
        m_isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    m_detail = *loaded;
    ++m_detailRevision;
    if (m_isPresented && m_inputs.onLoaded) m_inputs.onLoaded(*loaded);
    // The write failed without a clear answer, but the loaded ticket shows it took effect, so it
    // is completed now. If it does not show, the state and its message stay for the next refresh.
    if (m_writeState.kind == WriteState::Kind::unconfirmed && m_writeState.action->isReflected(*loaded)) {
        // The copy keeps the action independent of m_writeState while complete runs its callbacks.
        const Action action = *m_writeState.action;
        complete(action);
        m_writeState = WriteState{};
    } else if (m_writeState.kind == WriteState::Kind::awaitingRefresh) {
        if (m_writeState.action->isReflected(*loaded)) {
            m_writeError.reset();
            m_writeState = WriteState{};
        } else {
            // The panel accepted the write but this load does not show it yet. The state stays
            // awaitingRefresh, so writing remains blocked until a later refresh finds it.
            m_writeError = text(u"操作已提交，点击刷新查看最新记录。",
                                u"The action was submitted. Choose Refresh to see the latest activity.");
        }
    }
    m_isLoading = false;
    Q_EMIT changed();
}

// Checks the conditions again whatever the buttons show. For a reply the checks read the current
// draft while submit sends action.text, so the action should come from replyAction() on that same
// draft.
void SupportTicketConversation::perform(const Action& action) {
    if (m_isLoading || m_loadError || m_writeState.kind != WriteState::Kind::ready || !m_detail) return;
    if (action.kind == Action::Kind::reply) {
        const QString trimmed = trimmedText(m_draft);
        if (!m_detail->canReply() || trimmed.isEmpty() || draftIsTooLong()) return;
    } else if (!m_detail->ticket.isOpen) {
        return;
    }
    // Set before the task starts, so a second perform or a refresh is turned away from this point
    // on.
    m_writeState = WriteState::with(WriteState::Kind::submitting, action);
    m_writeError.reset();
    Q_EMIT changed();
    // The task's stop token is ignored: a write that has started is not cancelled, and self keeps
    // the conversation alive until it ends.
    platform::TaskHandle::start([self = shared_from_this(), action](std::stop_token) { return submit(self, action); });
}

// Both parameters are taken by value so that the coroutine owns them across its suspensions, after
// the lambda that started it has returned.
QCoro::Task<void> SupportTicketConversation::submit(std::shared_ptr<SupportTicketConversation> self, Action action) {
    // co_await is not allowed inside a catch handler, so the exception is kept and examined
    // afterwards, leaving the reload outside any handler.
    std::exception_ptr failure;
    try {
        if (action.kind == Action::Kind::reply) {
            auto send = replyToSupportTicket(self->m_inputs.client, self->m_inputs.ticket.id, action.text,
                                             self->m_inputs.session);
            co_await std::move(send);
        } else {
            auto send = closeSupportTicket(self->m_inputs.client, self->m_inputs.ticket.id, self->m_inputs.session);
            co_await std::move(send);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The state must leave submitting before refresh is called, because refresh returns at
        // once during a write.
        self->m_writeState = WriteState::with(WriteState::Kind::awaitingRefresh, action);
        self->complete(action);
        auto reload = self->refresh();
        co_await std::move(reload);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        // A rejection is a definite answer: the panel's message is shown, the draft is kept and no
        // reload is needed.
        if (error.kind() == PanelError::Kind::rejected) {
            self->m_writeState = WriteState{};
            self->m_writeError = L(error.message(), self->m_inputs.locale);
            Q_EMIT self->changed();
            co_return;
        }
        if (error.kind() == PanelError::Kind::signInRequired) {
            // refresh does not clear this state, so a successful reload alone does not enable
            // writing again.
            self->m_writeState = WriteState{WriteState::Kind::expired, std::nullopt};
            self->m_writeError = self->text(u"登录已过期，请重新登录。", u"Your session expired. Sign in again.");
            Q_EMIT self->changed();
            co_return;
        }
    } catch (...) {
    }
    // Any other failure leaves open whether the panel carried out the write. The draft is kept and
    // the action remembered, so the reload can look for its effect.
    self->m_writeState = WriteState::with(WriteState::Kind::unconfirmed, action);
    self->m_writeError =
        self->text(u"暂时无法确认结果，请刷新工单后查看。", u"Couldn't confirm the result. Refresh the ticket to check it.");
    Q_EMIT self->changed();
    auto reload = self->refresh();
    co_await std::move(reload);
}

// Runs once for a successful write: from submit when the panel confirms it, or from refresh when
// an unconfirmed one turns up. Closing the ticket clears the draft too.
void SupportTicketConversation::complete(const Action& action) {
    m_writeError.reset();
    m_draft.clear();
    m_feedback = action.kind == Action::Kind::reply ? OperationFeedback::make(text(u"回复已发送", u"Reply sent"),
                                                                              OperationFeedback::Kind::success)
                                                    : OperationFeedback::make(text(u"工单已关闭", u"Ticket closed"),
                                                                              OperationFeedback::Kind::success);
    Q_EMIT changed();
    if (m_inputs.onChanged) m_inputs.onChanged();
}

}  // namespace tessiv
