#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelInvite.h"
#include "screens/invite/RecordIdSet.h"
#include "service/AccountSession.h"
#include "ui/KeyedTask.h"

#include <QAbstractTableModel>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace tessiv {

// The commission records of one session, ten per panel request, free of
// widgets: the first page loads by itself, "Load More" appends the next one,
// "Try Again" asks for the failed page again. Each record id shows once; a
// stale answer (another session, a newer page asked for) changes nothing.
class CommissionRecordsModel final : public QObject {
    Q_OBJECT

public:
    struct Request {
        AccountSession session;
        qint64 page = 1;
        std::optional<QUuid> attempt;  // none for the automatic first page

        friend bool operator==(const Request&, const Request&) = default;
    };

    struct Failure {
        enum class Kind { request, expired };
        Kind kind = Kind::request;
        QString text;  // the text shown for a failed request

        friend bool operator==(const Failure&, const Failure&) = default;
    };

    // The records shown so far for a session, each id once, in panel order.
    struct Records {
        QList<PanelCommissionRecord> list;
        RecordIdSet ids;

        // Appends the records whose id is new, in order; answers how many.
        qsizetype append(const QList<PanelCommissionRecord>& page);
    };

    struct Snapshot {
        Request request;
        Records records;
        bool hasMore = false;
        std::optional<Failure> failure;
    };

    enum class Footer { none, loading, empty, loadMore, expired, failed };

    CommissionRecordsModel(AccountSession session, QString currencyCode, std::optional<QLocale> locale = std::nullopt,
                           QObject* parent = nullptr);
    ~CommissionRecordsModel() override;

    // The panel client of the moment (none: the service is unavailable).
    // Re-evaluates the request, which may start or cancel a load.
    void setClient(std::optional<PanelClient> client);

    // The request the section should show now, or none (no client, or a
    // session of another panel origin).
    std::optional<Request> request() const;
    const std::optional<Snapshot>& snapshot() const { return m_snapshot; }
    // The snapshot the table shows: only one of the current session.
    const Snapshot* shownSnapshot() const;
    // What stands under the table.
    Footer footer() const;
    // The failure text under the table (Footer::failed).
    QString failureText() const;

    // "Load More" and "Try Again"; a press while the asked page is still on
    // its way does nothing.
    void loadMore();
    void retry();

    // The table of the shown records; rows only grow while a session pages.
    // Display texts per cell; kRowLabelRole gives the row's spoken label.
    QAbstractTableModel* table() const;
    static constexpr int kRowLabelRole = Qt::UserRole + 1;
    static constexpr int kColumnCount = 4;
    // The column titles: order number, order amount, commission, time.
    QString columnTitle(int column) const;
    // A cell's text; an empty time when the record has none.
    QString cellText(const PanelCommissionRecord& record, int column) const;
    // The row's spoken label: each column's title and its text, or
    // "Unavailable" for an empty cell.
    QString rowLabel(const PanelCommissionRecord& record) const;

    const QString& currencyCode() const { return m_currencyCode; }
    // Shows the amounts in another currency; nothing is reloaded.
    void setCurrencyCode(const QString& code);

Q_SIGNALS:
    void changed();

private:
    class Table;

    void update();
    void syncTable();
    void requestPage(qint64 page, const Request& onScreen);
    QCoro::Task<void> load(Request request, std::stop_token token);
    void apply(const Request& request, const PanelCommissionPage* page, const std::exception_ptr& failure);

    AccountSession m_session;
    std::optional<QLocale> m_locale;
    std::optional<PanelClient> m_client;
    std::optional<Request> m_requestedPage;
    std::optional<Snapshot> m_snapshot;
    Table* m_table;
    QString m_currencyCode = QStringLiteral("CNY");
    KeyedTask<Request> m_task;
};

}  // namespace tessiv
