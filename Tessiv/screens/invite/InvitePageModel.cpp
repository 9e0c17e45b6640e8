/*
 * Works out what the invitation page shows from the panel client, the session and a revision
 * counter, and runs the network work behind it as coroutines. Session and revision form a Request,
 * which exists only while the client serves that session's panel. A change goes through
 * scheduleKeys to applyKeys, which hands new keys to the load and creation tasks on a later turn
 * of the event loop. A result is kept only if its request is still the current one. Raising the
 * revision reloads an unchanged account; refresh, a finished creation and a sent commission form
 * all use it.
 */
#include "screens/invite/InvitePageModel.h"

#include "clipboard/Clipboard.h"
#include "panel/PanelFailureText.h"
#include "panel/PanelInviteOperations.h"
#include "screens/invite/CommissionRequests.h"
#include "service/PanelError.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <QPointer>

namespace tessiv {

namespace {

// An exception_ptr reveals its type only when rethrown. Null and failures that are not a
// PanelError answer false, and the catch-all keeps them from leaving this function.
bool isSignInRequired(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        return error.kind() == PanelError::Kind::signInRequired;
    } catch (...) {
    }
    return false;
}

QCoro::Task<void> nothing() { co_return; }

}  // namespace

InvitePageModel::InvitePageModel(platform::Clipboard& clipboard, std::optional<QLocale> locale, QObject* parent)
    : QObject(parent),
      m_clipboard(clipboard),
      m_locale(std::move(locale)),
      m_loadTask([self = QPointer<InvitePageModel>(this)](Request request, std::stop_token token) -> QCoro::Task<void> {
          if (!self) co_return;
          // The model outlives its tasks: destroying it cancels them, and a
          // cancelled load returns before touching it again.
          auto loading = self->load(request, token);
          LoadResult result = co_await std::move(loading);
          // A load replaced during the wait drops its result here. applyLoad compares the request
          // once more, because key changes are queued and the token may not be stopped yet.
          if (token.stop_requested() || !self) co_return;
          self->applyLoad(request, std::move(result));
      }),
      m_generationTask([self = QPointer<InvitePageModel>(this)](Generation generation, std::stop_token token) {
          return self ? self->runGeneration(std::move(generation), token) : nothing();
      }) {}

InvitePageModel::~InvitePageModel() = default;

QString InvitePageModel::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

void InvitePageModel::setInputs(Inputs inputs) {
    // Compared before the move overwrites the old inputs. The banner speaks of the old account's
    // action, so a session change clears it while a mere settings update leaves it standing.
    const bool sessionChanged = inputs.session != m_inputs.session;
    m_inputs = std::move(inputs);
    if (sessionChanged) m_feedback.clear();
    scheduleKeys();
    Q_EMIT changed();
}

// The session's panel URL must equal the client's gateway origin, so a session of one panel is not
// used with another after the settings switch. A new client with the same origin yields an equal
// request.
std::optional<InvitePageModel::Request> InvitePageModel::request() const {
    if (!m_inputs.client || !m_inputs.session || !m_inputs.session->panelURL) return std::nullopt;
    if (*m_inputs.session->panelURL != m_inputs.client->gateway().origin()) return std::nullopt;
    return Request{*m_inputs.session, m_revision};
}

// Checked from the outside in: client, request, snapshot. A session of another panel has no
// request and so shows as signed out. Failed and expired loads count as `result` too.
InvitePageModel::PageState InvitePageModel::state() const {
    if (!m_inputs.client) return m_inputs.configurationLoading ? PageState::configurationLoading : PageState::unavailable;
    if (!request()) return PageState::signedOut;
    return shownSnapshot() ? PageState::result : PageState::loading;
}

// Points into m_snapshot, so it holds only until the next applied load or reset. After a reload
// the old snapshot carries the previous revision and is no longer returned.
const InvitePageModel::Snapshot* InvitePageModel::shownSnapshot() const {
    const auto current = request();
    if (!current || !m_snapshot || !(m_snapshot->request == *current)) return nullptr;
    return &*m_snapshot;
}

bool InvitePageModel::isGenerating(const Request& request) const {
    return m_generation && m_generation->request == request;
}

bool InvitePageModel::commissionEnabled(const Request& request,
                                        const std::optional<PanelDecimal>& availableCents) const {
    return availableCents && *availableCents > PanelDecimal() && !isGenerating(request);
}

void InvitePageModel::scheduleKeys() {
    // Several changes in one turn share a single queued call; applyKeys reads the state as it is
    // when it runs.
    if (m_keysScheduled) return;
    m_keysScheduled = true;
    // Queued: a key changed from inside a running task (a creation that
    // raised the revision) must not end that task under its own feet.
    QMetaObject::invokeMethod(this, &InvitePageModel::applyKeys, Qt::QueuedConnection);
}

void InvitePageModel::applyKeys() {
    m_keysScheduled = false;
    const auto current = request();
    bool changedState = false;
    // Without a request nothing of the former account may stay. With one, an older snapshot can
    // remain, since shownSnapshot hides it until the new load replaces it.
    if (!current) {
        if (m_snapshot || m_feedback.value()) changedState = true;
        m_snapshot.reset();
        m_feedback.clear();
    }
    // A sheet belongs to the request it was opened for: one opened at revision 3 closes once the
    // revision is 4.
    if (m_commission && !(current && m_commission->request == *current)) {
        m_commission.reset();
        changedState = true;
    }
    m_loadTask.setKey(current);
    std::optional<Generation> generationKey;
    if (m_generation && current && m_generation->request == *current) generationKey = m_generation;
    m_generationTask.setKey(generationKey);
    if (changedState) Q_EMIT changed();
}

QCoro::Task<InvitePageModel::LoadResult> InvitePageModel::load(Request request, std::stop_token token) {
    const auto current = this->request();
    // A load already overtaken. Its empty failure text is not displayed, because the caller drops
    // a stopped load and applyLoad a request that is no longer current.
    if (token.stop_requested() || !current || !(*current == request) || !m_inputs.client) {
        co_return LoadResult{LoadResult::Kind::failed, std::nullopt, {}};
    }
    // The client must outlive the call: this frame keeps its own copy.
    const PanelClient client = *m_inputs.client;
    const std::optional<QLocale> locale = m_locale;
    try {
        auto call = inviteOverview(client, request.session, token);
        PanelInviteOverview overview = co_await std::move(call);
        co_return LoadResult{LoadResult::Kind::overview, std::move(overview), {}};
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (isSignInRequired(failure)) co_return LoadResult{LoadResult::Kind::expired, std::nullopt, {}};
        co_return LoadResult{LoadResult::Kind::failed, std::nullopt, L(panelFailureText(failure, locale), locale)};
    }
}

void InvitePageModel::applyLoad(const Request& request, LoadResult result) {
    const auto current = this->request();
    if (!current || !(*current == request)) return;
    m_snapshot = Snapshot{request, std::move(result), ++m_serial};
    Q_EMIT changed();
}

void InvitePageModel::reload() {
    ++m_revision;
    scheduleKeys();
    Q_EMIT changed();
}

void InvitePageModel::generate(const Request& request) {
    const auto current = this->request();
    if (!current || !(*current == request) || isGenerating(request)) return;
    // The fresh id tells two creations for the same request apart, such as a second try after a
    // failure.
    m_generation = Generation{request, QUuid::createUuid()};
    scheduleKeys();
    Q_EMIT changed();
}

QCoro::Task<void> InvitePageModel::runGeneration(Generation g, std::stop_token token) {
    // The model can be destroyed during the wait, so `self` is tested before any member is touched
    // again.
    QPointer<InvitePageModel> self(this);
    const auto stillCurrent = [this, &g] {
        const auto current = request();
        return m_generation == g && current && *current == g.request;
    };
    if (!token.stop_requested() && stillCurrent() && m_inputs.client) {
        const PanelClient client = *m_inputs.client;
        std::exception_ptr failure;
        try {
            auto call = createInviteCode(client, g.request.session, token);
            co_await std::move(call);
        } catch (...) {
            // Only stored here, so that success and failure pass the same checks below.
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (!token.stop_requested() && stillCurrent()) {
            if (!failure) {
                // The loaded overview lacks the new code. From here on the current request differs
                // from g.request, and the queued applyKeys asks for a fresh load.
                ++m_revision;
                scheduleKeys();
                m_feedback.show(text(u"邀请码已生成", u"Invite code generated"), OperationFeedback::Kind::success);
            } else if (isSignInRequired(failure)) {
                // The page state stays `result`, so the new serial is what tells the screen that
                // its content has changed.
                m_snapshot = Snapshot{g.request, LoadResult{LoadResult::Kind::expired, std::nullopt, {}}, ++m_serial};
            } else {
                m_feedback.show(L(panelFailureText(failure, m_locale), m_locale), OperationFeedback::Kind::error);
            }
        }
    }
    if (!self) co_return;
    // Clears only its own generation; m_generation may hold a newer one by now. After a failure
    // this lets generate run again for the same request.
    if (m_generation == g) {
        m_generation.reset();
        scheduleKeys();
    }
    Q_EMIT changed();
}

void InvitePageModel::openCommission(CommissionAction action, const Request& request,
                                     const std::optional<PanelDecimal>& availableCents) {
    const auto current = this->request();
    if (!current || !(*current == request)) return;
    if (m_commission) return;
    if (isGenerating(request)) return;
    if (!availableCents || !(*availableCents > PanelDecimal())) return;
    // Keeps the balance as it was on opening, for submitCommission to compare with the overview.
    m_commission = CommissionPresentation{QUuid::createUuid(), request, action, *availableCents};
    Q_EMIT changed();
}

// The id keeps a late Cancel of an earlier sheet from closing a newer one.
void InvitePageModel::cancelCommission(const QUuid& id) {
    if (!m_commission || m_commission->id != id) return;
    m_commission.reset();
    Q_EMIT changed();
}

void InvitePageModel::refreshAfterCommission() {
    const auto current = request();
    const bool reloads = m_commissionRefreshRequest && current && *m_commissionRefreshRequest == *current;
    // Cleared before reloading, so one send causes at most one reload. Had the form been sent at
    // revision 4 and the page moved on to 5, the fresh load is already due.
    m_commissionRefreshRequest.reset();
    if (reloads) reload();
}

// Both sheet closures pass through here before they call the panel: `p` must still be the sheet on
// show and its request the current one, otherwise this throws.
PanelClient InvitePageModel::commissionClient(const CommissionPresentation& p) const {
    const auto current = request();
    if (!m_commission || m_commission->id != p.id || !current || !(*current == p.request) || !m_inputs.client) {
        throw PanelError::signInRequired();
    }
    return *m_inputs.client;
}

QCoro::Task<PanelCommissionOptions> InvitePageModel::commissionOptions(CommissionPresentation p,
                                                                       std::stop_token stop) {
    throwIfCancelled(stop);
    auto call = loadCommissionOptions(commissionClient(p), p.request.session, stop);
    co_return co_await std::move(call);
}

QCoro::Task<void> InvitePageModel::submitCommission(CommissionSubmission submission, CommissionPresentation p) {
    QPointer<InvitePageModel> self(this);
    const PanelClient client = commissionClient(p);
    const Snapshot* shown = m_snapshot && m_snapshot->request == p.request ? &*m_snapshot : nullptr;
    // The kind is tested first because only an overview has statistics to read. A sheet opened
    // with 1200 is refused once the overview says 900 or gives no balance.
    const bool balanceHolds = shown && shown->result.kind == LoadResult::Kind::overview &&
                              shown->result.overview->statistics.availableCommissionCents ==
                                  std::optional<PanelDecimal>(p.availableCents);
    if (!balanceHolds) {
        throw PanelError::rejected(text(u"可用佣金已更新，请重新打开操作窗口。",
                                        u"The available commission has changed. Reopen this form and try again."));
    }
    const auto* transfer = std::get_if<CommissionTransfer>(&submission);
    const auto* withdrawal = std::get_if<CommissionWithdrawal>(&submission);
    // With 500 cents available, a transfer of 500 passes while 501 and 0 are refused. get_if gives
    // null for the other alternative, so a submission that does not fit the sheet's action fails
    // as well.
    const bool transferHolds = p.action == CommissionAction::transfer && transfer && transfer->cents >= 1 &&
                               !(p.availableCents < PanelDecimal::fromInteger(transfer->cents));
    const bool withdrawalHolds = p.action == CommissionAction::withdraw && withdrawal;
    if (!transferHolds && !withdrawalHolds) {
        throw PanelError::rejected(text(u"请检查佣金操作及金额。", u"Check the commission action and amount."));
    }
    // Noted before the send, since a send that throws may still have reached the panel; the reload
    // then follows when the sheet goes away.
    m_commissionRefreshRequest = p.request;
    auto call = sendCommission(client, p.request.session, submission);
    co_await std::move(call);
    if (!self) co_return;
    const auto current = request();
    // If the sheet was closed or replaced during the wait, no banner appears and a newer sheet
    // stays open.
    if (m_commission && m_commission->id == p.id && current && *current == p.request) {
        m_commission.reset();
        m_feedback.show(p.action == CommissionAction::transfer
                            ? text(u"佣金已划转至账户余额", u"Commission transferred to your account balance")
                            : text(u"提现申请已提交", u"Withdrawal request submitted"),
                        OperationFeedback::Kind::success);
        Q_EMIT changed();
    }
}

void InvitePageModel::copy(const QString& value, const QString& success) {
    if (m_clipboard.setText(value)) {
        m_feedback.show(success, OperationFeedback::Kind::success);
    } else {
        m_feedback.show(text(u"无法复制到剪贴板", u"Couldn't copy to the clipboard"), OperationFeedback::Kind::error);
    }
}

// With links on an undated code A, then B and C both created at 10:00, B replaces A and C does not
// replace B, so B's link is returned. No code with a link gives none.
std::optional<QUrl> InvitePageModel::shareLink(const QList<PanelInviteCode>& codes) {
    const PanelInviteCode* candidate = nullptr;
    for (const PanelInviteCode& code : codes) {
        if (!code.shareURL) continue;
        if (!candidate) {
            candidate = &code;
            continue;
        }
        // An undated code counts as the earliest possible time.
        const bool later = code.createdAt && (!candidate->createdAt || *code.createdAt > *candidate->createdAt);
        if (later) candidate = &code;
    }
    return candidate ? candidate->shareURL : std::nullopt;
}

QString InvitePageModel::currencyCode(const PanelInviteOverview& overview) {
    return overview.commissionOptions ? overview.commissionOptions->currencyCode : QStringLiteral("CNY");
}

}  // namespace tessiv
