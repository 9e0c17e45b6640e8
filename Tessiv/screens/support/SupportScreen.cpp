/*
 * Lays out the support page, a chat card and a ticket card above the ticket history, and keeps at
 * most one sheet open over it. Changes of the settings or the session lead to rebuildCards(),
 * which makes both cards anew from the current chat URL, client and session. Clicks and the
 * history card's callback go to setActiveSheet(), where m_activeSheet describes the wanted sheet
 * and m_sheet is its dialog. Work that may outlast the page, such as the reload after a ticket is
 * sent, holds guarded pointers to the monitor or the settings and not the page.
 */
#include "screens/support/SupportScreen.h"

#include "async/TaskHandle.h"
#include "desktop/UrlOpener.h"
#include "panel/PanelSettings.h"
#include "screens/support/CrispArtwork.h"
#include "screens/support/CrispChatSheet.h"
#include "screens/support/SupportSymbols.h"
#include "screens/support/SupportTicketDetailSheet.h"
#include "screens/support/SupportTicketHistoryCard.h"
#include "screens/support/SupportTicketMonitor.h"
#include "screens/support/SupportTicketSheet.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TabChain.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tessiv {

SupportScreen::SupportScreen(PanelSettings& settings, SupportTicketMonitor& ticketMonitor,
                             std::optional<AccountSession> session, std::function<void()> openAccount,
                             std::function<void(OperationFeedback)> showOperationFeedback,
                             platform::UrlOpener& opener, std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_monitor(&ticketMonitor),
      m_session(std::move(session)),
      m_openAccount(std::move(openAccount)),
      m_showOperationFeedback(std::move(showOperationFeedback)),
      m_opener(opener),
      m_locale(std::move(locale)) {
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(14);
    m_history = new SupportTicketHistoryCard(
        settings, ticketMonitor, m_session, [this] { if (m_openAccount) m_openAccount(); },
        [this](const PanelSupportTicket& ticket, const PanelClient& client, const AccountSession& owner) {
            setActiveSheet(SupportSheet::ticketDetail(ticket, client, owner));
        },
        m_locale, content);
    // The cards are made again after the history card, which puts them after
    // it in the Tab order: the page puts them back in reading order.
    connect(m_history, &SupportTicketHistoryCard::tabStopsChanged, this, &SupportScreen::orderTabStops);
    m_column->addWidget(m_history);
    // The stretch takes the spare height, so the cards stay at the top.
    m_column->addStretch(1);
    auto* scroll = makeScrollArea(content, this);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Joins a burst of changes into one rebuild: three signals in the same turn of the event loop
    // set one timer. With the page as its context, the timer does nothing once the page is gone.
    const auto schedule = [this] {
        if (m_pending) return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the rebuild, so that a change signalled during it schedules another
            // one.
            m_pending = false;
            rebuildCards();
        });
    };
    connect(&settings, &PanelSettings::remoteConfigurationChanged, this, schedule);
    connect(&settings, &PanelSettings::remoteStatusChanged, this, schedule);
    connect(&settings, &PanelSettings::crispWebsiteIDChanged, this, schedule);
    rebuildCards();
}

SupportScreen::~SupportScreen() {
    // The history card goes with the page's children, after the page itself.
    m_history->disconnect(this);
    // The sheet is a child too, but it is deleted here while the page's members still exist.
    // Disconnecting it first keeps its finished signal from running the handler during the
    // teardown.
    if (m_sheet) {
        m_sheet->disconnect(this);
        delete m_sheet;
    }
}

// Both texts must end in a zero character, as u"" literals do, because no length is passed.
QString SupportScreen::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

std::optional<QUrl> SupportScreen::chatURL() const { return supportChatURL(m_settings.crispURL(), m_locale); }

QString SupportScreen::chatDetailText() const { return m_chatDetail ? m_chatDetail->text() : QString(); }

QString SupportScreen::ticketDetailText() const { return m_ticketDetail ? m_ticketDetail->text() : QString(); }

void SupportScreen::setSession(std::optional<AccountSession> session) {
    // An equal session returns early, so a repeated report neither closes an open sheet nor
    // rebuilds the cards.
    if (session == m_session) return;
    m_session = std::move(session);
    setActiveSheet(sheetAfterSessionChange(m_activeSheet));
    m_history->setSession(m_session);
    // Done at once and not scheduled: the submit button carries a copy of the session it was built
    // with, and the old one must not stay clickable.
    rebuildCards();
}

// Makes a Retry button without a parent; supportCard() gives it one.
TessivButton* SupportScreen::retryButton() {
    auto* button = new TessivButton(L(QStringLiteral("重试"), m_locale), TessivButtonStyle{false});
    // Each card has a Retry of its own: a card rebuilt keeps the focus on its own.
    button->setObjectName(QStringLiteral("retry"));
    button->setAccessibleName(button->text());
    // The state is read once, here. The button becomes usable again when remoteStatusChanged leads
    // to a rebuild.
    button->setEnabled(m_settings.remoteStatus().kind() != RemoteConfigurationStatus::Case::loading);
    // The guarded pointer lets the refresh go on without this button or page, both of which may be
    // replaced while it runs.
    connect(button, &QPushButton::clicked, this, [settings = QPointer<PanelSettings>(&m_settings)] {
        platform::TaskHandle::start([settings](std::stop_token) -> QCoro::Task<void> {
            // The captures belong to the lambda and not to the coroutine's frame, so they are read
            // before the wait and not after it.
            if (!settings) co_return;
            auto refresh = settings->refreshRemoteConfiguration();
            co_await std::move(refresh);
        });
    });
    return button;
}

// Builds one card and takes over the given actions and artwork by making them its children. The
// actions appear from left to right in list order; artwork may be null, detailLabel may not. The
// card itself has no parent until the caller puts it into a layout.
TessivCard* SupportScreen::supportCard(const QString& title, const QString& icon, const QString& detail,
                                       const QList<QWidget*>& actions, QWidget* artwork, ThemedLabel** detailLabel) {
    auto* card = new TessivCard(18);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(26, 26, 26, 26);
    row->setSpacing(24);
    auto* content = new QVBoxLayout;
    content->setSpacing(12);
    content->addWidget(new SupportIconTile(icon, card), 0, Qt::AlignLeft);
    auto* heading = new ThemedLabel(title, &ThemePalette::text, card);
    heading->setFont(systemFont(25, QFont::DemiBold));
    heading->setProperty(kHeadingProperty, true);
    heading->setAccessibleName(title);
    heading->setWordWrap(true);
    content->addWidget(heading);
    *detailLabel = new ThemedLabel(detail, &ThemePalette::secondary, card);
    (*detailLabel)->setFont(systemFont(14, QFont::Normal));
    (*detailLabel)->setWordWrap(true);
    content->addWidget(*detailLabel);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
    for (QWidget* action : actions) {
        action->setParent(card);
        buttons->addWidget(action, 0, Qt::AlignVCenter);
    }
    buttons->addStretch(1);
    content->addLayout(buttons);
    row->addLayout(content, 1);
    if (artwork) {
        artwork->setParent(card);
        row->addWidget(artwork, 0, Qt::AlignVCenter);
    }
    return card;
}

void SupportScreen::rebuildCards() {
    for (TessivCard* old : {m_chatCard, m_ticketCard}) {
        if (!old) continue;
        // The old cards live on until the event loop deletes them. Hidden, they take no room in
        // the column next to their successors.
        old->hide();
        old->deleteLater();
    }
    // These buttons go with the old cards. Only those that suit the present state are made again
    // below, and the others stay null.
    m_startChat = m_browser = m_chatRetry = m_ticketButton = m_ticketRetry = nullptr;

    const std::optional<QUrl> chat = chatURL();
    QList<QWidget*> chatActions;
    if (chat) {
        m_startChat = new TessivButton(L(QStringLiteral("开始对话"), m_locale), TessivButtonStyle{true});
        m_browser = new TessivButton(L(QStringLiteral("在浏览器打开"), m_locale), TessivButtonStyle{false});
        m_browser->setSymbol(QStringLiteral("arrow.up.right"));
        for (TessivButton* button : {m_startChat, m_browser}) button->setAccessibleName(button->text());
        // The buttons keep a copy of the address. A later change of the configuration or the
        // website ID rebuilds them with the new one.
        connect(m_startChat, &QPushButton::clicked, this, [this, url = *chat] { setActiveSheet(SupportSheet::chat(url)); });
        connect(m_browser, &QPushButton::clicked, this, [this, url = *chat] { m_opener.open(url); });
        chatActions = {m_startChat, m_browser};
    } else {
        m_chatRetry = retryButton();
        chatActions = {m_chatRetry};
    }
    m_chatCard = supportCard(L(QStringLiteral("Crisp 在线客服"), m_locale), QStringLiteral("headset"),
                             chat ? L(QStringLiteral("遇到连接、订阅或账号问题？打开对话与客服团队联系。"), m_locale)
                                  : L(QStringLiteral("暂时无法使用在线客服，请稍后重试。"), m_locale),
                             chatActions, new CrispArtwork, &m_chatDetail);
    m_chatCard->setObjectName(QStringLiteral("chatCard"));

    const std::optional<PanelClient> client = m_settings.client();
    QList<QWidget*> ticketActions;
    // Three states: without a client only Retry makes sense, with a client but no session the
    // button leads to sign-in, and with both it opens the ticket sheet. The last two share
    // m_ticketButton.
    if (!client) {
        m_ticketRetry = retryButton();
        ticketActions = {m_ticketRetry};
    } else if (!m_session) {
        auto* signIn = new TessivButton(text(u"登录后提交", u"Sign In to Submit"), TessivButtonStyle{true});
        signIn->setAccessibleName(signIn->text());
        connect(signIn, &QPushButton::clicked, this, [this] {
            if (m_openAccount) m_openAccount();
        });
        m_ticketButton = signIn;
        ticketActions = {signIn};
    } else {
        m_ticketButton = new TessivButton(text(u"提交工单", u"Submit a Ticket"), TessivButtonStyle{true});
        m_ticketButton->setAccessibleName(m_ticketButton->text());
        // Client and session are copied together, so the sheet files the ticket under the pair the
        // button was built for.
        connect(m_ticketButton, &QPushButton::clicked, this, [this, client = *client, session = *m_session] {
            setActiveSheet(SupportSheet::newTicket(client, session));
        });
        ticketActions = {m_ticketButton};
    }
    m_ticketCard = supportCard(text(u"提交工单", u"Submit a Ticket"), QStringLiteral("ticket"),
                               client ? text(u"描述遇到的问题，客服团队会通过工单回复。",
                                             u"Describe your issue and our support team will reply to your ticket.")
                                      : text(u"工单服务暂时不可用。", u"Support tickets are temporarily unavailable."),
                               ticketActions, nullptr, &m_ticketDetail);
    m_ticketCard->setObjectName(QStringLiteral("ticketCard"));
    // Old cards not yet deleted still hold places in the column. Inserting at 0 and then 1 moves
    // them to 2 and 3, with the history after them, so the new pair comes first in either case.
    m_column->insertWidget(0, m_chatCard);
    m_column->insertWidget(1, m_ticketCard);
    // New buttons join the end of the Tab order, behind the history card, so it is set again after
    // each rebuild.
    orderTabStops();
}

void SupportScreen::orderTabStops() {
    // Buttons that the last rebuild did not make are null in this list.
    QList<QWidget*> stops{m_startChat, m_browser, m_chatRetry, m_ticketButton, m_ticketRetry};
    chainTabStops(stops + m_history->tabStops());
}

// The one place that opens or replaces a sheet. A value with the same id keeps the open dialog and
// updates only the description; any other value takes the old dialog away first, and an empty one
// opens nothing afterwards.
void SupportScreen::setActiveSheet(std::optional<SupportSheet> sheet) {
    if (sheet && m_activeSheet && sheet->id() == m_activeSheet->id() && m_sheet) {
        m_activeSheet = std::move(sheet);
        return;
    }
    if (m_sheet) {
        // A sheet taken away by the page: its own closing must not clear the new value.
        QDialog* old = m_sheet;
        old->disconnect(this);
        old->hide();
        // Deferred, because the change may have been started from within one of the old dialog's
        // own signals.
        old->deleteLater();
        m_sheet = nullptr;
    }
    // Stored before the dialog is made, since makeSheet() reads from it and loaded() checks
    // against it when a conversation arrives.
    m_activeSheet = std::move(sheet);
    if (!m_activeSheet) return;
    m_sheet = makeSheet(*m_activeSheet);
    connect(m_sheet, &QDialog::finished, this, [this, shown = QPointer<QDialog>(m_sheet)] {
        // Only the dialog now on show may clear the state; a late signal from an earlier one is
        // ignored.
        if (shown != m_sheet) return;
        m_activeSheet.reset();
        m_sheet = nullptr;
        shown->deleteLater();
    });
    SheetFrame::open(m_sheet);
}

namespace {

// A free function that holds only the monitor, guarded, so the reload does not depend on the page
// that asked for it.
void reloadTickets(QPointer<SupportTicketMonitor> monitor) {
    platform::TaskHandle::start([monitor](std::stop_token) -> QCoro::Task<void> {
        if (!monitor) co_return;
        auto refresh = monitor->refreshAfterChange();
        co_await std::move(refresh);
    });
}

}  // namespace

// Both ticket kinds need client and session to be set, as they are dereferenced unchecked; the
// chat needs only the address. The page becomes the parent of each dialog.
QDialog* SupportScreen::makeSheet(const SupportSheet& sheet) {
    const QPointer<SupportScreen> page(this);
    switch (sheet.kind) {
    case SupportSheet::Kind::chat: return new CrispChatSheet(sheet.url, m_opener, m_locale, this);
    case SupportSheet::Kind::ticket: {
        // The confirmation is the window's: the banner and the monitor's
        // reload come even when this page has gone while the ticket was sent.
        auto submitted = [monitor = m_monitor, show = m_showOperationFeedback,
                          banner = text(u"工单已提交", u"Support ticket submitted")] {
            // The monitor is captured, not reached through the page, and reloadTickets() copes
            // with one that has gone.
            reloadTickets(monitor);
            if (show) show(OperationFeedback::make(banner, OperationFeedback::Kind::success));
        };
        return new SupportTicketSheet(*sheet.client, *sheet.session, std::move(submitted), m_opener, m_locale, this);
    }
    // Leaves the switch for the detail sheet built below.
    case SupportSheet::Kind::ticketDetail: break;
    }
    // The callback keeps the session the conversation was opened under, so a reply that comes
    // after an account change is still compared with the right owner.
    const AccountSession bound = *sheet.session;
    // Both callbacks go through the guarded page pointer and do nothing once the page is gone.
    return new SupportTicketDetailSheet(
        *sheet.client, bound, sheet.ticket, [page] { if (page) page->reloadTicketHistory(); },
        [page, bound](const PanelSupportTicketDetail& detail) { if (page) page->loaded(detail, bound); }, m_locale,
        this);
}

void SupportScreen::reloadTicketHistory() { reloadTickets(m_monitor); }

void SupportScreen::loaded(const PanelSupportTicketDetail& detail, const AccountSession& session) {
    // A conversation may arrive after its sheet was closed or replaced. It then must not be marked
    // read, since the user is no longer looking at it.
    if (!showsConversation(m_activeSheet, detail.ticket.id, session)) return;
    if (m_monitor) m_monitor->markRead(detail, session);
}

}  // namespace tessiv
