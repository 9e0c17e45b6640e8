#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelInvite.h"
#include "screens/invite/CommissionAction.h"
#include "service/AccountSession.h"
#include "ui/KeyedTask.h"
#include "ui/OperationFeedback.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

namespace platform {
class Clipboard;
}

// The invitation page's state, free of widgets: which card it shows, the
// overview loaded for the current account and revision, at most one invite
// code creation per request, the commission sheet it presents with the
// guards behind its submit action, and the page's banner. Stale outcomes are
// recognised by comparing requests, generations and presentations.
class InvitePageModel final : public QObject {
    Q_OBJECT

public:
    // One load of one account at one revision.
    struct Request {
        AccountSession session;
        int revision = 0;
        friend bool operator==(const Request&, const Request&) = default;
    };

    struct LoadResult {
        enum class Kind { overview, failed, expired };
        Kind kind = Kind::failed;
        std::optional<PanelInviteOverview> overview;
        QString failure;  // already in the interface language
    };

    struct Snapshot {
        Request request;
        LoadResult result;
        quint64 serial = 0;  // a new value for every applied load
    };

    struct Generation {
        Request request;
        QUuid id;
        friend bool operator==(const Generation&, const Generation&) = default;
    };

    struct CommissionPresentation {
        QUuid id;
        Request request;
        CommissionAction action = CommissionAction::transfer;
        PanelDecimal availableCents;
    };

    enum class PageState { configurationLoading, unavailable, signedOut, loading, result };

    // What the page is drawn from: the settings' client and whether the
    // remote configuration is loading, and the window's session.
    struct Inputs {
        std::optional<PanelClient> client;
        bool configurationLoading = false;
        std::optional<AccountSession> session;
    };

    InvitePageModel(platform::Clipboard& clipboard, std::optional<QLocale> locale = std::nullopt,
                    QObject* parent = nullptr);
    ~InvitePageModel() override;

    // New inputs: the request may change, which loads, drops a running
    // creation and closes a sheet of another request. Keys take effect after
    // the current event.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }

    std::optional<Request> request() const;
    PageState state() const;
    const std::optional<Snapshot>& snapshot() const { return m_snapshot; }
    // The snapshot of the current request, the one the page shows.
    const Snapshot* shownSnapshot() const;
    int revision() const { return m_revision; }
    const std::optional<Generation>& generation() const { return m_generation; }
    const std::optional<CommissionPresentation>& commission() const { return m_commission; }
    const std::optional<Request>& commissionRefreshRequest() const { return m_commissionRefreshRequest; }
    OperationFeedbackState& feedback() { return m_feedback; }
    const std::optional<QLocale>& locale() const { return m_locale; }

    // Whether a creation runs for `request` (the action row is disabled).
    bool isGenerating(const Request& request) const;
    // Whether the commission buttons of the shown overview are enabled.
    bool commissionEnabled(const Request& request, const std::optional<PanelDecimal>& availableCents) const;

    // Refresh and Try Again: a new revision, so the overview loads again.
    void reload();
    // Generate Code for the card's request; ignored while one runs for it.
    void generate(const Request& request);
    // A commission button: opens the sheet when the four checks pass.
    void openCommission(CommissionAction action, const Request& request,
                        const std::optional<PanelDecimal>& availableCents);
    // The sheet's Cancel: closes it when it is still the one shown.
    void cancelCommission(const QUuid& id);
    // Run once whenever a sheet goes away: reloads after a sheet that sent.
    void refreshAfterCommission();
    // The sheet's closures for presentation `p`.
    QCoro::Task<PanelCommissionOptions> commissionOptions(CommissionPresentation p, std::stop_token stop);
    QCoro::Task<void> submitCommission(CommissionSubmission submission, CommissionPresentation p);
    // Copies `text`; the banner says `success` or that the clipboard refused.
    void copy(const QString& text, const QString& success);

    // The link the actions row copies: among codes with a link, the first
    // with the strictly latest creation time, an undated code the earliest.
    static std::optional<QUrl> shareLink(const QList<PanelInviteCode>& codes);
    // The currency of the overview's amounts: "CNY" without options.
    static QString currencyCode(const PanelInviteOverview& overview);

    QString text(const char16_t* chinese, const char16_t* english) const;

Q_SIGNALS:
    void changed();

private:
    void scheduleKeys();
    void applyKeys();
    QCoro::Task<LoadResult> load(Request request, std::stop_token token);
    void applyLoad(const Request& request, LoadResult result);
    QCoro::Task<void> runGeneration(Generation generation, std::stop_token token);
    PanelClient commissionClient(const CommissionPresentation& p) const;

    platform::Clipboard& m_clipboard;
    std::optional<QLocale> m_locale;
    Inputs m_inputs;
    int m_revision = 0;
    std::optional<Snapshot> m_snapshot;
    quint64 m_serial = 0;
    std::optional<Generation> m_generation;
    std::optional<CommissionPresentation> m_commission;
    std::optional<Request> m_commissionRefreshRequest;
    OperationFeedbackState m_feedback;
    bool m_keysScheduled = false;
    KeyedTask<Request> m_loadTask;
    KeyedTask<Generation> m_generationTask;
};

}  // namespace tessiv
