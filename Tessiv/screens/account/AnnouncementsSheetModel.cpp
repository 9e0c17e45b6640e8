/*
 * Loads announcements one page at a time and turns the result into the state, cards and texts that
 * a view shows. A load is tied to a context of gateway origin, session and revision, and a result
 * whose context no longer matches is dropped instead of shown. Nothing loads until appear() has
 * run; after that, setInputs(), retry() and loadMore() change the inputs or state and syncTasks()
 * hands the new keys to the two tasks. load() starts over with page 1, while loadPage() adds a
 * later page to the same entries. Changes other than appear() are announced through changed(),
 * after which a view reads content() again.
 */
#include "screens/account/AnnouncementsSheetModel.h"

#include "screens/account/AccountRules.h"
#include "service/PanelError.h"
#include "ui/Cancellation.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"

#include <QPointer>

#include <limits>
#include <unordered_set>

namespace tessiv {

namespace {

enum class Outcome { page, cancelled, signInRequired, failed };

// `page` has meaning only for Outcome::page, and `failure` is set only for signInRequired and
// failed.
struct FetchResult {
    Outcome outcome = Outcome::cancelled;
    PanelAnnouncementPage page;
    std::exception_ptr failure;
};

// Turns every way a fetch can end into a value, so both loaders can switch on the outcome after
// their own staleness checks. The parameters are taken by value because they must live in the
// coroutine frame across the suspension.
QCoro::Task<FetchResult> fetchPage(AnnouncementsSheetModel::Fetch fetch, AccountSession session, qint64 number,
                                   std::stop_token stop) {
    FetchResult result;
    try {
        result.page = co_await fetch(std::move(session), number, stop);
        result.outcome = Outcome::page;
    } catch (const Cancelled&) {
        result.outcome = Outcome::cancelled;
    } catch (const PanelError& error) {
        result.outcome = error.kind() == PanelError::Kind::signInRequired ? Outcome::signInRequired : Outcome::failed;
        result.failure = std::current_exception();
    } catch (...) {
        result.outcome = Outcome::failed;
        result.failure = std::current_exception();
    }
    co_return result;
}

}  // namespace

AnnouncementsSheetModel::AnnouncementsSheetModel(Inputs inputs, QObject* parent)
    : QObject(parent),
      m_inputs(std::move(inputs)),
      m_firstPage([this](LoadContext context, std::stop_token stop) { return load(std::move(context), stop); }),
      m_page([this](PageRequest request, std::stop_token stop) { return loadPage(std::move(request), stop); }) {}

AnnouncementsSheetModel::~AnnouncementsSheetModel() = default;

// The identity of a load. Comparing a stored context with a fresh one tells whether origin,
// session or revision has changed since.
AnnouncementsSheetModel::LoadContext AnnouncementsSheetModel::context() const {
    return {m_inputs.gatewayOrigin, m_inputs.session, m_state.revision};
}

AnnouncementsSheetModel::Content AnnouncementsSheetModel::content() const {
    // The stored state may still belong to an earlier context, for example after a session change
    // whose load has not begun. Showing loading here keeps the previous session's rows from
    // appearing.
    if (m_state.activeContext != context()) return Content::loading;
    switch (m_state.state) {
    case LoadState::loading:
        return Content::loading;
    case LoadState::unavailable:
        return m_inputs.isRefreshingConfiguration ? Content::loading : Content::unavailable;
    case LoadState::signIn:
        return Content::signIn;
    case LoadState::expired:
        return Content::expired;
    case LoadState::ready:
        return m_state.entries.empty() ? Content::empty : Content::list;
    case LoadState::failed:
        return Content::failed;
    }
    return Content::loading;
}

// The pointer refers into the entries, so don't keep it across an append or a new load. An id that
// is not loaded gives null, the same as no selection.
const AnnouncementEntry* AnnouncementsSheetModel::selectedEntry() const {
    if (!m_state.selected) return nullptr;
    for (const AnnouncementEntry& entry : m_state.entries) {
        if (entry.id == *m_state.selected) return &entry;
    }
    return nullptr;
}

void AnnouncementsSheetModel::appear() {
    m_appeared = true;
    syncTasks();
}

void AnnouncementsSheetModel::setInputs(Inputs inputs) {
    m_inputs = std::move(inputs);
    syncTasks();
    Q_EMIT changed();
}

void AnnouncementsSheetModel::retry() {
    // The revision is part of the context, so going from 0 to 1 makes a new key even when origin
    // and session are the same, and content() reports loading at once.
    ++m_state.revision;
    syncTasks();
    Q_EMIT changed();
}

void AnnouncementsSheetModel::loadMore() {
    // One page at a time: a second press while a request is pending does nothing, and neither does
    // a press after the last page.
    if (!m_state.nextPage || m_state.requestedPage) return;
    m_state.pageError.reset();
    // The same page again after a failure is a new load.
    m_page.setKey(std::nullopt);
    // The request carries its context, so loadPage() can tell when it was made for another session
    // or an earlier revision.
    m_state.requestedPage = PageRequest{context(), *m_state.nextPage};
    syncTasks();
    Q_EMIT changed();
}

void AnnouncementsSheetModel::select(std::optional<qint64> id) {
    m_state.selected = id;
    Q_EMIT changed();
}

std::optional<qint64> AnnouncementsSheetModel::pageAfter(qint64 number, bool hasMore) {
    // Page 1 with more to come gives 2. At the largest qint64 the addition would overflow, which
    // is undefined for signed integers, so paging ends there.
    if (!hasMore || number == std::numeric_limits<qint64>::max()) return std::nullopt;
    return number + 1;
}

AnnouncementsSheetModel::Card AnnouncementsSheetModel::card(Content content, const QString& appName) const {
    const bool english = AppLocalization::isEnglish(m_inputs.locale);
    const auto pair = [english](const char16_t* chinese, const char16_t* inEnglish) {
        return QString::fromUtf16(english ? inEnglish : chinese);
    };
    const QString bell = QStringLiteral("bell");
    const QString exclamation = QStringLiteral("exclamationmark.circle");
    const QString person = QStringLiteral("person.crop.circle");
    switch (content) {
    case Content::loading:
    case Content::list:
        return {bell, pair(u"正在加载公告…", u"Loading announcements…"), std::nullopt, std::nullopt};
    case Content::unavailable:
        return {exclamation, pair(u"暂时无法查看公告", u"Announcements unavailable"),
                pair(u"服务尚未就绪，请稍后重试。", u"The service is unavailable. Try again shortly."),
                pair(u"重试", u"Try Again")};
    case Content::signIn:
        return {person, pair(u"登录后查看公告", u"Sign in to see announcements"),
                english ? QStringLiteral("Sign in with your ") + appName + QStringLiteral(" account to see announcements.")
                        : QStringLiteral("使用 ") + appName + QStringLiteral(" 账户登录，即可查看在线公告。"),
                pair(u"前往登录", u"Sign In")};
    case Content::expired:
        return {person, pair(u"登录已过期", u"Your session expired"),
                pair(u"请前往我的账户，退出后重新登录。", u"Open My Account, sign out, then sign in again."),
                pair(u"打开账户", u"Open Account")};
    case Content::empty:
        return {bell, pair(u"暂无公告", u"No announcements"),
                pair(u"发布新公告时会显示在这里。", u"New announcements will appear here."), std::nullopt};
    case Content::failed:
        return {exclamation, pair(u"无法加载公告", u"Couldn't load announcements"), m_state.failure,
                pair(u"重试", u"Try Again")};
    }
    return {};
}

QString AnnouncementsSheetModel::title(const AnnouncementEntry& entry) const {
    if (!entry.title.isEmpty()) return entry.title;
    return AppLocalization::isEnglish(m_inputs.locale) ? QStringLiteral("Announcement") : QStringLiteral("公告");
}

QString AnnouncementsSheetModel::dateText(const AnnouncementEntry& entry, const QTimeZone& zone) const {
    // The panel writes 0 or less for a date it does not know.
    if (!entry.publishedAt || entry.publishedAt->seconds < 1) return {};
    return LocaleFormat::mediumDate(entry.publishedAt->toDateTime(), m_inputs.locale, zone);
}

// A pending request is checked first. After a failure the button reads as a retry, because
// loadMore() then asks for the same page number again.
QString AnnouncementsSheetModel::loadMoreTitle() const {
    const bool english = AppLocalization::isEnglish(m_inputs.locale);
    if (m_state.requestedPage) return english ? QStringLiteral("Loading…") : QStringLiteral("正在加载…");
    if (m_state.pageError) return english ? QStringLiteral("Try Again") : QStringLiteral("重试");
    return english ? QStringLiteral("Load More") : QStringLiteral("加载更多");
}

void AnnouncementsSheetModel::syncTasks() {
    if (!m_appeared) return;
    // Keys are passed on every call, so a change that leaves the context equal, such as a new
    // locale, passes an equal key.
    m_firstPage.setKey(context());
    m_page.setKey(m_state.requestedPage);
}

QCoro::Task<void> AnnouncementsSheetModel::load(LoadContext context, std::stop_token stop) {
    // The model can be destroyed while the fetch is suspended, so this guard must be tested before
    // any member is read afterwards.
    QPointer<AnnouncementsSheetModel> self(this);
    if (stop.stop_requested() || this->context() != context) co_return;
    // From here content() trusts the stored state, so everything left from the previous context is
    // cleared before the first changed().
    m_state.activeContext = context;
    m_state.selected.reset();
    m_state.entries.clear();
    m_state.nextPage.reset();
    m_state.requestedPage.reset();
    m_state.pageError.reset();
    m_page.setKey(std::nullopt);
    const auto finish = [this](LoadState state) {
        m_state.state = state;
        Q_EMIT changed();
    };
    if (!m_inputs.fetch || !m_inputs.gatewayOrigin || m_inputs.gatewayOrigin != context.gatewayOrigin)
        co_return finish(LoadState::unavailable);
    // A session counts only for the panel it was made for. One with another panel URL leads to the
    // sign-in card and is not passed to the fetch.
    if (!context.session || context.session->panelURL != m_inputs.gatewayOrigin) co_return finish(LoadState::signIn);
    finish(LoadState::loading);

    const FetchResult result = co_await fetchPage(m_inputs.fetch, *context.session, 1, stop);
    // The order matters: `self` comes first because context() reads members. `this->` is needed
    // since the parameter hides the method.
    if (!self || stop.stop_requested() || this->context() != context) co_return;
    switch (result.outcome) {
    case Outcome::cancelled:
        co_return;
    case Outcome::page:
        append(result.page.items);
        m_state.nextPage = pageAfter(1, result.page.hasMore);
        co_return finish(LoadState::ready);
    case Outcome::signInRequired:
        co_return finish(LoadState::expired);
    case Outcome::failed:
        // The text is stored before finish(), because changed() lets a view read the failed card
        // immediately.
        m_state.failure = account::failureText(result.failure, m_inputs.locale);
        co_return finish(LoadState::failed);
    }
}

QCoro::Task<void> AnnouncementsSheetModel::loadPage(PageRequest request, std::stop_token stop) {
    QPointer<AnnouncementsSheetModel> self(this);
    if (stop.stop_requested() || m_state.requestedPage != request || context() != request.context) co_return;
    if (!m_inputs.fetch || m_inputs.gatewayOrigin != request.context.gatewayOrigin || !request.context.session ||
        request.context.session->panelURL != m_inputs.gatewayOrigin)
        co_return;

    const FetchResult result = co_await fetchPage(m_inputs.fetch, *request.context.session, request.number, stop);
    if (!self) co_return;
    // Decided once, before the request is cleared below. A result counts only if its context and
    // its request are both still the current ones.
    const bool current = !stop.stop_requested() && context() == request.context && m_state.requestedPage == request;
    if (current) {
        switch (result.outcome) {
        case Outcome::cancelled:
            break;
        case Outcome::page:
            append(result.page.items);
            m_state.nextPage = pageAfter(request.number, result.page.hasMore);
            break;
        case Outcome::signInRequired:
            // This replaces the whole list with the expired card, since content() follows the
            // state and not the entries.
            m_state.state = LoadState::expired;
            break;
        case Outcome::failed:
            // The state stays ready and `nextPage` is untouched, so the loaded rows remain and the
            // same page can be requested again.
            m_state.pageError = account::failureText(result.failure, m_inputs.locale);
            break;
        }
    }
    // The end of a load clears its own request, never a newer one.
    if (m_state.requestedPage == request) m_state.requestedPage.reset();
    Q_EMIT changed();
}

// Adds only ids not seen yet, keeping the order and the copy that came first. If new announcements
// shift the pages, a page can repeat rows: entries 5, 4 followed by items 4, 3 become 5, 4, 3.
void AnnouncementsSheetModel::append(const QList<PanelAnnouncement>& items) {
    std::unordered_set<qint64> known;
    known.reserve(m_state.entries.size() + items.size());
    for (const AnnouncementEntry& entry : m_state.entries) known.insert(entry.id);
    for (const PanelAnnouncement& item : items) {
        // insert() reports false for a known id, which also catches a duplicate within the same
        // page.
        if (known.insert(item.id).second) m_state.entries.emplace_back(item);
    }
}

}  // namespace tessiv
