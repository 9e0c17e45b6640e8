#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelSupportTicket.h"
#include "service/AccountSession.h"
#include "ui/OperationFeedback.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// What the conversation sheet knows and does for one ticket: the loaded
// conversation, the draft, and the write state that keeps a reply or a close
// outstanding until a freshly loaded copy of the ticket shows it. Main thread
// only. Every task it starts holds it, so an action still finishes (and
// reports a confirmed change) after the sheet has gone.
class SupportTicketConversation final : public QObject,
                                        public std::enable_shared_from_this<SupportTicketConversation> {
    Q_OBJECT

public:
    static constexpr qsizetype kReplyByteLimit = 65'535;

    struct Action {
        enum class Kind { reply, close };
        Kind kind = Kind::close;
        QString text;               // reply: the trimmed draft as sent
        qint64 afterMessageID = 0;  // reply: the newest message id when sent

        static Action reply(QString text, qint64 afterMessageID) { return {Kind::reply, std::move(text), afterMessageID}; }
        static Action close() { return {}; }
        // A close shows as the status closed; a reply as an own message newer
        // than `afterMessageID` with the same text, up to Unicode composition.
        bool isReflected(const PanelSupportTicketDetail& detail) const;
        friend bool operator==(const Action&, const Action&) = default;
    };

    struct WriteState {
        enum class Kind { submitting, awaitingRefresh, unconfirmed, ready, expired };
        Kind kind = Kind::ready;
        std::optional<Action> action;  // the first three only

        static WriteState with(Kind kind, Action action) { return {kind, std::move(action)}; }
        friend bool operator==(const WriteState&, const WriteState&) = default;
    };

    struct Inputs {
        PanelClient client;
        AccountSession session;
        PanelSupportTicket ticket;
        std::function<void()> onChanged;  // once per confirmed action
        std::function<void(const PanelSupportTicketDetail&)> onLoaded;  // each load while presented
        std::optional<QLocale> locale;
    };

    static std::shared_ptr<SupportTicketConversation> make(Inputs inputs);

    const PanelSupportTicket& ticket() const { return m_inputs.ticket; }
    const AccountSession& session() const { return m_inputs.session; }
    const std::optional<PanelSupportTicketDetail>& detail() const { return m_detail; }
    // Counts the loads that set `detail`.
    quint64 detailRevision() const { return m_detailRevision; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const WriteState& writeState() const { return m_writeState; }
    const std::optional<QString>& writeError() const { return m_writeError; }
    const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    bool confirmClose() const { return m_confirmClose; }
    void setConfirmClose(bool shown);
    const std::optional<OperationFeedback>& feedback() const { return m_feedback; }
    void clearFeedback();
    bool isPresented() const { return m_isPresented; }
    void setPresented(bool presented) { m_isPresented = presented; }

    // Derived values the sheet shows.
    bool draftIsTooLong() const;
    bool canWrite() const;
    // The loaded ticket, else the one handed in.
    const PanelSupportTicket& headerTicket() const;
    bool showsEditor() const;
    bool showsButtonRow() const;
    bool showsCloseButton() const;
    bool showsSendButton() const;
    bool canSend() const;
    bool canClose() const { return canWrite(); }
    bool editorEnabled() const;
    bool refreshEnabled() const;
    bool doneEnabled() const;
    // Why the loaded ticket cannot be replied to; none when it can.
    std::optional<QString> replyAvailability() const;
    // The reply the send button starts: the trimmed draft after the newest message.
    Action replyAction() const;

    // Loads the ticket unless a load or a submission runs; a stop drops the result.
    QCoro::Task<void> refresh(std::stop_token stop = {});
    // Starts an action when writing is allowed; its request runs on without
    // the sheet.
    void perform(const Action& action);

Q_SIGNALS:
    void changed();

private:
    explicit SupportTicketConversation(Inputs inputs);
    QString text(const char16_t* chinese, const char16_t* english) const;
    void complete(const Action& action);
    static QCoro::Task<void> submit(std::shared_ptr<SupportTicketConversation> self, Action action);

    Inputs m_inputs;
    std::optional<PanelSupportTicketDetail> m_detail;
    quint64 m_detailRevision = 0;
    bool m_isLoading = false;
    std::optional<QString> m_loadError;
    WriteState m_writeState;
    std::optional<QString> m_writeError;
    QString m_draft;
    bool m_confirmClose = false;
    std::optional<OperationFeedback> m_feedback;
    bool m_isPresented = false;
};

}  // namespace tessiv
