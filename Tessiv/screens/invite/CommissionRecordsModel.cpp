/*
 * Pages the commission records of one session and mirrors them into a table model. A new client or
 * a button press ends in update(), which derives the current request and gives it to the keyed
 * task; load() fetches the page and apply() merges the answer into the snapshot, syncs the table
 * and emits changed(). load() compares its request with the current one before and after the call,
 * so an outdated answer is dropped. Rows, footer and failure text all read the snapshot through
 * shownSnapshot(), which withholds it when its session is not the current one.
 */
#include "screens/invite/CommissionRecordsModel.h"

#include "panel/PanelFailureText.h"
#include "panel/PanelInviteOperations.h"
#include "screens/invite/CommissionMoney.h"
#include "service/PanelError.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"

#include <QPointer>

namespace tessiv {

// The id set spans all pages of the snapshot, so a record that slides from page 1 to page 2
// because newer ones arrived is not listed twice. A page of ten with two known ids adds eight and
// returns 8.
qsizetype CommissionRecordsModel::Records::append(const QList<PanelCommissionRecord>& page) {
    qsizetype kept = 0;
    for (const PanelCommissionRecord& record : page) {
        if (!ids.insert(record.id)) continue;
        list.append(record);
        ++kept;
    }
    return kept;
}

// The rows of the shown snapshot; it follows the model, appending rows while
// a session pages and starting over when the shown records are replaced.
class CommissionRecordsModel::Table final : public QAbstractTableModel {
public:
    explicit Table(CommissionRecordsModel& owner) : QAbstractTableModel(&owner), m_owner(owner) {}

    // m_rows is the count last announced to the views, not the live list size. It changes only
    // between the begin and end calls in sync(), as Qt's model contract demands.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override {
        const Snapshot* shown = m_owner.shownSnapshot();
        // The snapshot may already be gone or shorter while m_rows still holds the old count,
        // since update() and apply() change it before they call sync(). The row is therefore
        // checked against the list itself.
        if (!index.isValid() || !shown || index.row() >= shown->records.list.size()) return {};
        const PanelCommissionRecord& record = shown->records.list[index.row()];
        if (role == Qt::DisplayRole) {
            const QString cell = m_owner.cellText(record, index.column());
            // Only a missing time gets the dash. rowLabel() calls cellText() directly, so the
            // spoken label is not affected by it.
            return cell.isEmpty() && index.column() == 3 ? QStringLiteral("\u2014") : cell;
        }
        if (role == kRowLabelRole) return m_owner.rowLabel(record);
        if (role == Qt::TextAlignmentRole) {
            return index.column() == 0 ? int(Qt::AlignLeading | Qt::AlignVCenter)
                                       : int(Qt::AlignTrailing | Qt::AlignVCenter);
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return m_owner.columnTitle(section);
    }

    // Brings the rows in line with the shown snapshot.
    void sync() {
        const Snapshot* shown = m_owner.shownSnapshot();
        const qsizetype count = shown ? shown->records.list.size() : 0;
        const std::optional<AccountSession> session =
            shown ? std::optional(shown->request.session) : std::optional<AccountSession>();
        // The rows count as the same list when session and first id match and the list has not
        // shrunk. Growing from 10 to 18 records then inserts rows 10 to 17, which keeps selection
        // and scroll position; anything else, such as a list emptied by an expired session, resets
        // the model.
        const bool sameRecords = session == m_session && shown && !shown->records.list.isEmpty() && m_rows > 0 &&
                                 count >= m_rows && shown->records.list.first().id == m_firstId;
        if (sameRecords) {
            if (count > m_rows) {
                beginInsertRows({}, int(m_rows), int(count - 1));
                m_rows = count;
                endInsertRows();
            }
            return;
        }
        beginResetModel();
        m_rows = count;
        m_session = session;
        m_firstId = count > 0 ? shown->records.list.first().id : 0;
        endResetModel();
    }

    void refreshTexts() {
        // The row count stays as it is, so announcing changed data is enough and the selection
        // survives. An empty table has no valid corner indexes to announce.
        if (m_rows > 0) Q_EMIT dataChanged(index(0, 0), index(int(m_rows - 1), kColumnCount - 1));
    }

private:
    CommissionRecordsModel& m_owner;
    qsizetype m_rows = 0;
    // Together with m_firstId this identifies the list the announced rows came from; sync()
    // compares both with the snapshot.
    std::optional<AccountSession> m_session;
    qint64 m_firstId = 0;
};

// Nothing is requested here: the first load waits for setClient(). Table only stores the reference
// and takes the finished QObject base as parent, so it can be built before the remaining members.
CommissionRecordsModel::CommissionRecordsModel(AccountSession session, QString currencyCode,
                                               std::optional<QLocale> locale, QObject* parent)
    : QObject(parent),
      m_session(std::move(session)),
      m_locale(std::move(locale)),
      m_table(new Table(*this)),
      m_currencyCode(std::move(currencyCode)),
      m_task([self = QPointer<CommissionRecordsModel>(this)](Request request, std::stop_token token) {
          // When the model is gone, an empty coroutine still gives the task something to await.
          return self ? self->load(std::move(request), token) : []() -> QCoro::Task<void> { co_return; }();
      }) {}

CommissionRecordsModel::~CommissionRecordsModel() = default;

QAbstractTableModel* CommissionRecordsModel::table() const { return m_table; }

void CommissionRecordsModel::setClient(std::optional<PanelClient> client) {
    m_client = std::move(client);
    update();
}

void CommissionRecordsModel::setCurrencyCode(const QString& code) {
    if (code == m_currencyCode) return;
    m_currencyCode = code;
    m_table->refreshTexts();
    Q_EMIT changed();
}

std::optional<CommissionRecordsModel::Request> CommissionRecordsModel::request() const {
    if (!m_client || !m_session.panelURL || !m_client->isOwnSession(m_session)) return std::nullopt;
    // A page asked for by a button wins over the automatic first page, but only within the same
    // session. Without one, each call builds an equal request for page 1 with no attempt id, so
    // the key stays stable.
    if (m_requestedPage && m_requestedPage->session == m_session) return m_requestedPage;
    return Request{m_session, 1, std::nullopt};
}

void CommissionRecordsModel::update() {
    const auto current = request();
    if (!current) {
        // Without a usable client both the asked page and the records go, so a client that comes
        // back starts again at page 1.
        m_requestedPage.reset();
        m_snapshot.reset();
    } else if (m_requestedPage && m_requestedPage->session != current->session) {
        m_requestedPage.reset();
    }
    // The table is brought in line before changed() goes out, so listeners find rows and footer
    // that agree.
    syncTable();
    Q_EMIT changed();
    m_task.setKey(current);
}

void CommissionRecordsModel::syncTable() { m_table->sync(); }

const CommissionRecordsModel::Snapshot* CommissionRecordsModel::shownSnapshot() const {
    const auto current = request();
    // Only the session has to match, not the page: while page 2 is on its way, the snapshot of
    // page 1 stays visible.
    if (!current || !m_snapshot || m_snapshot->request.session != current->session) return nullptr;
    return &*m_snapshot;
}

CommissionRecordsModel::Footer CommissionRecordsModel::footer() const {
    const auto current = request();
    if (!current) return Footer::none;
    const Snapshot* shown = shownSnapshot();
    // Here the whole request must match. After "Load More" the current request is page 2 with a
    // new attempt id while the snapshot still answers page 1, so the footer shows loading below
    // the old rows.
    if (!shown || !(shown->request == *current)) return Footer::loading;
    if (shown->failure) return shown->failure->kind == Failure::Kind::expired ? Footer::expired : Footer::failed;
    if (shown->records.list.isEmpty()) return Footer::empty;
    return shown->hasMore ? Footer::loadMore : Footer::none;
}

QString CommissionRecordsModel::failureText() const {
    const Snapshot* shown = shownSnapshot();
    return shown && shown->failure ? shown->failure->text : QString();
}

void CommissionRecordsModel::loadMore() {
    if (const Snapshot* shown = shownSnapshot()) requestPage(shown->request.page + 1, shown->request);
}

void CommissionRecordsModel::retry() {
    // After a failure the snapshot's request names the failed page, so the same number is asked
    // again.
    if (const Snapshot* shown = shownSnapshot()) requestPage(shown->request.page, shown->request);
}

void CommissionRecordsModel::requestPage(qint64 page, const Request& onScreen) {
    const auto current = request();
    // The press counts only if the answer on screen belongs to the current request. A second press
    // finds the current request already ahead of the snapshot and stops here.
    if (!current || !(*current == onScreen) || !m_snapshot || !(m_snapshot->request == onScreen)) return;
    // The fresh id makes a retry differ from the failed request for the same page; otherwise the
    // two would compare equal and the old failure would pass for the new answer. onScreen refers
    // into m_snapshot, so its session is copied before update() runs, which may reset the
    // snapshot.
    m_requestedPage = Request{onScreen.session, page, QUuid::createUuid()};
    update();
}

QCoro::Task<void> CommissionRecordsModel::load(Request request, std::stop_token token) {
    QPointer<CommissionRecordsModel> self(this);
    const auto current = this->request();
    if (token.stop_requested() || !current || !(*current == request) || !m_client) co_return;
    // The client must outlive the call: this frame keeps its own copy.
    const PanelClient client = *m_client;
    std::optional<PanelCommissionPage> page;
    std::exception_ptr failure;
    try {
        auto call = commissionDetails(client, request.page, request.session, token);
        page = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    // The model may have been destroyed during the await, so self is tested before any member is
    // touched again.
    if (token.stop_requested() || !self) co_return;
    const auto now = this->request();
    if (!now || !(*now == request)) co_return;
    apply(request, page ? &*page : nullptr, failure);
}

void CommissionRecordsModel::apply(const Request& request, const PanelCommissionPage* page,
                                   const std::exception_ptr& failure) {
    // Later pages continue the records of the same session; the first page,
    // or a snapshot of another session, starts afresh.
    const bool continues = request.page > 1 && m_snapshot && m_snapshot->request.session == request.session;
    // The first page replaces everything, including its own failed attempt, while a later page
    // keeps the list and the known ids.
    if (!continues) m_snapshot = Snapshot{request, {}, false, std::nullopt};
    Snapshot& snapshot = *m_snapshot;
    snapshot.request = request;
    if (page) {
        const qsizetype kept = snapshot.records.append(page->records);
        // A page that brings only known ids ends the paging, even if the panel reports more.
        snapshot.hasMore = page->hasMore && kept > 0;
        snapshot.failure.reset();
    } else {
        bool expired = false;
        try {
            // Rethrowing is how the type behind an exception_ptr can be examined.
            std::rethrow_exception(failure);
        } catch (const PanelError& error) {
            expired = error.kind() == PanelError::Kind::signInRequired;
        } catch (...) {
        }
        snapshot.hasMore = false;
        // An expired session clears the records. Any other failure keeps them, so if page 3 fails,
        // the rows of pages 1 and 2 stay with the failure text below.
        if (expired) {
            snapshot.records = {};
            snapshot.failure = Failure{Failure::Kind::expired, {}};
        } else {
            snapshot.failure = Failure{Failure::Kind::request, L(panelFailureText(failure, m_locale), m_locale)};
        }
    }
    syncTable();
    Q_EMIT changed();
}

QString CommissionRecordsModel::columnTitle(int column) const {
    switch (column) {
    case 0: return localized(QStringLiteral("订单号"), QStringLiteral("Order number"), m_locale);
    case 1: return localized(QStringLiteral("订单金额"), QStringLiteral("Order amount"), m_locale);
    case 2: return localized(QStringLiteral("佣金金额"), QStringLiteral("Commission amount"), m_locale);
    default: return localized(QStringLiteral("时间"), QStringLiteral("Time"), m_locale);
    }
}

QString CommissionRecordsModel::cellText(const PanelCommissionRecord& record, int column) const {
    switch (column) {
    case 0: return record.orderNumber;
    // Both amounts use the default rounding to the nearest cent, unlike the available balance in
    // the sheet.
    case 1: return commissionMoney(record.orderAmountCents, m_currencyCode, m_locale);
    case 2: return commissionMoney(record.commissionAmountCents, m_currencyCode, m_locale);
    default: return record.createdAt ? LocaleFormat::dateTime(*record.createdAt, m_locale) : QString();
    }
}

QString CommissionRecordsModel::rowLabel(const PanelCommissionRecord& record) const {
    QStringList parts;
    for (int column = 0; column < kColumnCount; ++column) {
        const QString cell = cellText(record, column);
        // Gives text such as "Order number A1, ..., Time Unavailable", so a listener hears which
        // value is missing.
        parts << columnTitle(column) + u' ' +
                     (cell.isEmpty() ? localized(QStringLiteral("暂无数据"), QStringLiteral("Unavailable"), m_locale)
                                     : cell);
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace tessiv
