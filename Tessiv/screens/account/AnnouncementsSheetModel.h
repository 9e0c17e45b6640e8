#pragma once

#include "screens/account/AnnouncementEntry.h"

#include "panel/PanelAnnouncement.h"
#include "service/AccountSession.h"
#include "ui/KeyedTask.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessiv {

// The announcements sheet without its widgets: the first page loaded for the
// current gateway origin, session and revision, further pages on request,
// and the card or list that shows. Results of a superseded load are dropped.
// Every change emits `changed` once. Main thread only.
class AnnouncementsSheetModel final : public QObject {
    Q_OBJECT

public:
    enum class LoadState { failed, loading, unavailable, signIn, expired, ready };
    // What the content area shows, in the order the rules are tried.
    enum class Content { loading, unavailable, signIn, expired, list, empty, failed };

    // The key of the first-page load.
    struct LoadContext {
        std::optional<QUrl> gatewayOrigin;
        std::optional<AccountSession> session;
        qint64 revision = 0;

        friend bool operator==(const LoadContext&, const LoadContext&) = default;
    };

    // The key of one further page load.
    struct PageRequest {
        LoadContext context;
        qint64 number = 0;

        friend bool operator==(const PageRequest&, const PageRequest&) = default;
    };

    // One page of the panel for a session; throws PanelError, the gateway's
    // errors or Cancelled.
    using Fetch = std::function<QCoro::Task<PanelAnnouncementPage>(AccountSession session, qint64 page,
                                                                    std::stop_token stop)>;

    // What the window hands the sheet, again on every change.
    struct Inputs {
        std::optional<QLocale> locale;
        // The gateway origin of the panel client; none without a client.
        std::optional<QUrl> gatewayOrigin;
        // Present exactly while a panel client exists.
        Fetch fetch;
        // The remote configuration is being refreshed.
        bool isRefreshingConfiguration = false;
        std::optional<AccountSession> session;
    };

    struct State {
        LoadState state = LoadState::loading;
        QString failure;  // failed: the text shown
        std::vector<AnnouncementEntry> entries;
        std::optional<qint64> selected;
        qint64 revision = 0;
        std::optional<LoadContext> activeContext;
        std::optional<qint64> nextPage;
        std::optional<PageRequest> requestedPage;
        std::optional<QString> pageError;
    };

    explicit AnnouncementsSheetModel(Inputs inputs, QObject* parent = nullptr);
    ~AnnouncementsSheetModel() override;

    const Inputs& inputs() const { return m_inputs; }
    const State& state() const { return m_state; }
    LoadContext context() const;
    Content content() const;
    const AnnouncementEntry* selectedEntry() const;

    // The sheet is on screen: the first page loads.
    void appear();
    void setInputs(Inputs inputs);
    // The failed card's retry: a new first-page load from page 1.
    void retry();
    // The footer: asks for the next page, forgetting the last page error.
    void loadMore();
    // Opens the detail of an entry, or goes back to the list.
    void select(std::optional<qint64> id);

    // The further-page number after `number`, when the page says there is one.
    static std::optional<qint64> pageAfter(qint64 number, bool hasMore);

    // What a message card shows: its symbol, texts and the one button, if any
    // (the loading card has a spinner instead).
    struct Card {
        QString symbol;
        QString title;
        std::optional<QString> detail;
        std::optional<QString> button;

        friend bool operator==(const Card&, const Card&) = default;
    };
    // The card for every content but the list; `appName` goes into the
    // sign-in detail.
    Card card(Content content, const QString& appName) const;
    // An entry's title as shown; an untitled one is "Announcement".
    QString title(const AnnouncementEntry& entry) const;
    // The publication day, or empty without a date that can be shown.
    QString dateText(const AnnouncementEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    // The footer button's text: loading, retry or load more.
    QString loadMoreTitle() const;
    // The list's footer is shown.
    bool hasFooter() const { return m_state.nextPage.has_value(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> load(LoadContext context, std::stop_token stop);
    QCoro::Task<void> loadPage(PageRequest request, std::stop_token stop);
    void append(const QList<PanelAnnouncement>& items);
    void syncTasks();

    Inputs m_inputs;
    State m_state;
    bool m_appeared = false;
    KeyedTask<LoadContext> m_firstPage;
    KeyedTask<PageRequest> m_page;
};

}  // namespace tessiv
