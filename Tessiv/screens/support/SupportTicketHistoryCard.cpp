#include "screens/support/SupportTicketHistoryCard.h"

#include "async/TaskHandle.h"
#include "panel/PanelSettings.h"
#include "screens/support/SupportSymbols.h"
#include "screens/support/SupportTicketMonitor.h"
#include "screens/support/SupportTicketStatusBadge.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/SupportTicketUnreadDot.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tessiv {

namespace {

// A chevron drawn in the muted colour at 10, hidden from assistive technologies.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) {
        setFixedSize(10, 14);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SymbolIcon::paint(painter, QStringLiteral("chevron.right"), QRectF(0, 2, 10, 10),
                          ThemeContext::palette(this).muted);
    }
};

}  // namespace

SupportTicketRow::SupportTicketRow(const PanelSupportTicket& ticket, bool hasUnreadReply,
                                   std::optional<QLocale> locale, QWidget* parent)
    : QAbstractButton(parent), m_hasUnreadReply(hasUnreadReply) {
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    m_dot = new SupportTicketUnreadDot(this);
    QSizePolicy keep = m_dot->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_dot->setSizePolicy(keep);
    m_dot->setVisible(hasUnreadReply);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);

    m_subject = new ClampedLabel(QString(), &ThemePalette::text, 2, this);
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subject->setFont(systemFont(14, QFont::DemiBold));
    m_subject->setText(ticket.subject);
    m_subject->setMinimumWidth(60);
    row->addWidget(m_subject, 1);

    row->addWidget(new SupportTicketStatusBadge(ticket.status, locale, this), 0, Qt::AlignVCenter);

    m_date = new ThemedLabel(dateText(ticket, locale), &ThemePalette::secondary, this);
    m_date->setFont(systemFont(12, QFont::Normal));
    m_date->setMinimumWidth(110);
    m_date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_date);
    row->addWidget(new Chevron(this), 0, Qt::AlignVCenter);

    m_value = hasUnreadReply ? localized(QStringLiteral("有未读客服回复"), QStringLiteral("Unread support replies"), locale)
                             : QString();
    setAccessibleName(ticket.subject);
    setAccessibleDescription(localized(QStringLiteral("查看工单和回复"), QStringLiteral("View the ticket and replies"), locale));
    setToolTip(QString());
}

QString SupportTicketRow::subjectText() const { return m_subject->text(); }

QString SupportTicketRow::dateText() const { return m_date->text(); }

QString SupportTicketRow::dateText(const PanelSupportTicket& ticket, const std::optional<QLocale>& locale) {
    const auto date = ticket.updatedAt ? ticket.updatedAt : ticket.createdAt;
    if (!date) return QStringLiteral("\u2014");
    const QString written = LocaleFormat::monthDayTime(*date, locale);
    return written.isEmpty() ? QStringLiteral("\u2014") : written;
}

void SupportTicketRow::paintEvent(QPaintEvent*) {
    if (!hasFocus() && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = ThemeContext::palette(this).accent;
    tint.setAlphaF(isDown() ? 0.14 : 0.08);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
}

SupportTicketHistoryCard::SupportTicketHistoryCard(PanelSettings& settings, SupportTicketMonitor& monitor,
                                                   std::optional<AccountSession> session,
                                                   std::function<void()> openAccount, OpenTicket openTicket,
                                                   std::optional<QLocale> locale, QWidget* parent)
    : TessivCard(18, std::nullopt, parent),
      m_settings(settings),
      m_monitor(&monitor),
      m_session(std::move(session)),
      m_openAccount(std::move(openAccount)),
      m_openTicket(std::move(openTicket)),
      m_locale(std::move(locale)) {
    setFont(systemFont(14, QFont::Normal));
    m_area = new QVBoxLayout(this);
    m_area->setContentsMargins(26, 26, 26, 26);
    m_area->setSpacing(0);
    // Several changes published together rebuild the card once.
    const auto schedule = [this] {
        if (m_pending) return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            rebuild();
        });
    };
    connect(&settings, &PanelSettings::remoteConfigurationChanged, this, schedule);
    connect(&settings, &PanelSettings::remoteStatusChanged, this, schedule);
    connect(&monitor, &SupportTicketMonitor::stateChanged, this, schedule);
    connect(&monitor, &SupportTicketMonitor::unreadTicketIDsChanged, this, schedule);
    connect(&monitor, &SupportTicketMonitor::isRefreshingChanged, this, schedule);
    rebuild();
}

void SupportTicketHistoryCard::setSession(std::optional<AccountSession> session) {
    m_session = std::move(session);
    rebuild();
}

QString SupportTicketHistoryCard::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

QString SupportTicketHistoryCard::messageText() const { return m_message ? m_message->text() : QString(); }

QList<SupportTicketRow*> SupportTicketHistoryCard::rows() const {
    return m_content ? m_content->findChildren<SupportTicketRow*>() : QList<SupportTicketRow*>();
}

QWidget* SupportTicketHistoryCard::promptRow(const QString& message, const QString& label,
                                             const std::function<void()>& action) {
    auto* row = new QWidget(m_content);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_message = new ThemedLabel(message, &ThemePalette::secondary, row);
    m_message->setWordWrap(true);
    layout->addWidget(m_message, 1);
    m_action = new TessivButton(label, TessivButtonStyle{false}, row);
    m_action->setAccessibleName(label);
    connect(m_action, &QPushButton::clicked, this, action);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);
    return row;
}

void SupportTicketHistoryCard::rebuild() {
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_refresh = nullptr;
    m_action = nullptr;
    m_message = nullptr;
    m_dividers = 0;
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_area->addWidget(m_content);

    // One reading of the client serves the header, the situation and every row.
    const std::optional<PanelClient> client = m_settings.client();
    SupportTicketMonitor* monitor = m_monitor.data();

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new SupportIconTile(QStringLiteral("list.bullet.rectangle"), m_content));
    auto* title = new ThemedLabel(text(u"工单记录", u"Support Tickets"), &ThemePalette::text, m_content);
    title->setFont(systemFont(25, QFont::DemiBold));
    title->setProperty(kHeadingProperty, true);
    title->setAccessibleName(title->text());
    header->addWidget(title);
    header->addStretch(1);
    if (client && m_session && monitor) {
        m_refresh = new TessivButton(text(u"刷新", u"Refresh"), TessivButtonStyle{false}, m_content);
        m_refresh->setAccessibleName(m_refresh->text());
        m_refresh->setEnabled(!monitor->isRefreshing());
        connect(m_refresh, &QPushButton::clicked, this, [monitor = QPointer<SupportTicketMonitor>(monitor)] {
            if (!monitor) return;
            platform::TaskHandle::start([monitor](std::stop_token) -> QCoro::Task<void> {
                if (!monitor) co_return;
                auto refresh = monitor->refresh();
                co_await std::move(refresh);
            });
        });
        header->addWidget(m_refresh);
    }
    column->addLayout(header);

    if (!client) {
        m_situation = Situation::unavailable;
        QWidget* row = promptRow(text(u"工单服务暂时不可用。", u"Support tickets are temporarily unavailable."),
                                 text(u"重试", u"Try Again"), [settings = QPointer<PanelSettings>(&m_settings)] {
                                     platform::TaskHandle::start([settings](std::stop_token) -> QCoro::Task<void> {
                                         if (!settings) co_return;
                                         auto refresh = settings->refreshRemoteConfiguration();
                                         co_await std::move(refresh);
                                     });
                                 });
        m_action->setEnabled(m_settings.remoteStatus().kind() != RemoteConfigurationStatus::Case::loading);
        column->addWidget(row);
        return;
    }
    if (!m_session) {
        m_situation = Situation::signedOut;
        column->addWidget(promptRow(text(u"登录后查看工单记录。", u"Sign in to view your support tickets."),
                                    text(u"前往登录", u"Sign In"), [this] {
                                        if (m_openAccount) m_openAccount();
                                    }));
        return;
    }
    const auto state = monitor ? monitor->loadState(m_session) : SupportTicketMonitor::LoadState{};
    using Kind = SupportTicketMonitor::LoadState::Kind;
    switch (state.kind) {
    case Kind::idle:
    case Kind::loading: {
        m_situation = Situation::loading;
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* spinner = new ProgressSpinner(14, m_content);
        spinner->setProperty(kDecorationProperty, true);
        row->addWidget(spinner);
        m_message = new ThemedLabel(text(u"正在加载工单…", u"Loading support tickets…"), &ThemePalette::secondary,
                                    m_content);
        row->addWidget(m_message, 1);
        column->addLayout(row);
        return;
    }
    case Kind::expired:
        m_situation = Situation::expired;
        column->addWidget(promptRow(text(u"登录已过期，请重新登录。", u"Your session has expired. Sign in again."),
                                    text(u"前往我的账户", u"Open My Account"), [this] {
                                        if (m_openAccount) m_openAccount();
                                    }));
        return;
    case Kind::failed:
        m_situation = Situation::failed;
        m_message = new ThemedLabel(text(u"暂时无法加载工单记录，请刷新重试。",
                                         u"Couldn\u2019t load support tickets. Refresh to try again."),
                                    &ThemePalette::secondary, m_content);
        m_message->setWordWrap(true);
        column->addWidget(m_message);
        return;
    case Kind::loaded: break;
    }
    if (state.tickets.isEmpty()) {
        m_situation = Situation::empty;
        m_message = new ThemedLabel(text(u"暂无工单记录。", u"You haven\u2019t submitted any support tickets."),
                                    &ThemePalette::secondary, m_content);
        m_message->setWordWrap(true);
        column->addWidget(m_message);
        return;
    }
    m_situation = Situation::tickets;
    const QSet<qint64> unread = monitor->unreadTicketIDs(m_session);
    auto* list = new TessivCard(12, &ThemePalette::raised, m_content);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const qint64 firstID = state.tickets.constFirst().id;
    for (const PanelSupportTicket& ticket : state.tickets) {
        if (ticket.id != firstID) {
            rows->addWidget(new SupportDivider(12, list));
            ++m_dividers;
        }
        auto* row = new SupportTicketRow(ticket, unread.contains(ticket.id), m_locale, list);
        connect(row, &QAbstractButton::clicked, this, [this, ticket, client = *client, session = *m_session] {
            if (m_openTicket) m_openTicket(ticket, client, session);
        });
        rows->addWidget(row);
    }
    column->addWidget(list);
}

}  // namespace tessiv
