/*
 * Shows the usage page as a single piece of content that is thrown away and rebuilt whenever the
 * page model reports a change. The model decides which state applies; content() turns that state
 * into a loading card, a message card with one button, or the usage details with a reload button.
 * Buttons don't touch the widgets themselves: they call the model or the openAccount callback, and
 * the model's changed signal brings the new content. A change of locale takes the same route, so
 * texts are chosen in one place.
 */
#include "screens/usage/TrafficScreen.h"

#include "screens/usage/TrafficDetailsView.h"
#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessiv {

using Content = TrafficPageModel::Content;

TrafficScreen::TrafficScreen(PanelSettings& settings, std::optional<AccountSession> session,
                             std::function<void()> openAccount, QWidget* parent)
    : QWidget(parent), m_model(new TrafficPageModel(settings, std::move(session), this)),
      m_openAccount(std::move(openAccount)) {
    // Runs last, since the first content may already need both members: the signed-out card copies
    // m_openAccount while it is built.
    build();
}

TrafficScreen::TrafficScreen(TrafficPageModel::Source source, std::optional<AccountSession> session,
                             std::function<void()> openAccount, QWidget* parent)
    : QWidget(parent), m_model(new TrafficPageModel(std::move(source), std::move(session), this)),
      m_openAccount(std::move(openAccount)) {
    build();
}

TrafficScreen::~TrafficScreen() = default;

void TrafficScreen::build() {
    auto* body = new QWidget;
    m_layout = new QVBoxLayout(body);
    m_layout->setContentsMargins(0, 0, 4, 0);
    m_layout->setSpacing(12);
    // The stretch stays the last item because content is always inserted at index 0, so short
    // content sits at the top and the spare height falls below it.
    m_layout->addStretch(1);
    QScrollArea* scroll = makeScrollArea(body, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // Deleting the old content also deletes its children, the details view among them, which
    // leaves m_details dangling until content() resets it. The new widget goes back to index 0,
    // above the stretch.
    connect(m_model, &TrafficPageModel::changed, this, [this] {
        m_layout->removeWidget(m_content);
        delete m_content;
        m_content = content();
        m_layout->insertWidget(0, m_content);
    });
    // The first content is built by hand: the model was constructed before the connection above,
    // so a signal it sent by then had no listener here.
    m_content = content();
    m_layout->insertWidget(0, m_content);
}

// Sends the model's own signal, so other listeners of changed() hear it too. While m_content is
// null the event is skipped; build() reads the locale itself when it makes the first content.
void TrafficScreen::changeEvent(QEvent* event) {
    // A new language redraws the same data; nothing is loaded again.
    if (event->type() == QEvent::LocaleChange && m_content) Q_EMIT m_model->changed();
    QWidget::changeEvent(event);
}

// Builds the widget for the model's current state. It is returned without a parent; inserting it
// into m_layout gives it one, and with that an owner.
QWidget* TrafficScreen::content() {
    m_details = nullptr;
    const QLocale language = locale();
    const auto text = [&](const char16_t* chinese, const char16_t* english) {
        return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), language);
    };
    const auto loadingCard = [&] { return new PageLoadingCard(text(u"正在加载流量明细…", u"Loading data usage…")); };
    switch (m_model->content()) {
    case Content::configuring:
    case Content::loading: return loadingCard();
    case Content::serviceUnavailable:
        return messageCard(QStringLiteral("exclamationmark.circle"),
                           text(u"流量服务暂不可用", u"Usage service unavailable"),
                           text(u"请稍后重试。", u"Try again shortly."), text(u"重试", u"Try Again"),
                           [this] { m_model->retryConfiguration(); });
    case Content::signedOut: {
        const QString name = BrandConfiguration::name();
        return messageCard(QStringLiteral("person.crop.circle"),
                           text(u"登录后查看流量明细", u"Sign in to see data usage"),
                           localized(QStringLiteral("登录 ") + name + QStringLiteral(" 账户后可查看套餐用量和流量记录。"),
                                     QStringLiteral("Sign in with your ") + name +
                                         QStringLiteral(" account to view your data allowance and usage history."),
                                     language),
                           text(u"前往登录", u"Sign In"), m_openAccount);
    }
    // Leads to the account page rather than to reload(), which would only start a load with the
    // same expired session.
    case Content::expired:
        return messageCard(QStringLiteral("person.crop.circle"), text(u"登录已过期", u"Your session expired"),
                           text(u"请前往我的账户，退出后重新登录。", u"Open My Account, sign out, then sign in again."),
                           text(u"打开账户", u"Open Account"), m_openAccount);
    case Content::couldNotLoad:
        return messageCard(QStringLiteral("exclamationmark.circle"),
                           text(u"无法加载流量明细", u"Couldn't load data usage"),
                           text(u"暂时无法读取套餐用量和流量记录。",
                                u"Your data allowance and usage history couldn't be retrieved."),
                           text(u"重试", u"Try Again"), [this] { m_model->reload(); });
    case Content::data: break;
    }

    // Every other state has returned above, so this dereference relies on the model having a
    // result whenever content() is `data`. The copy keeps the values independent of later model
    // changes.
    const TrafficLoadResult result = *m_model->shownResult();
    auto* shown = new QWidget;
    auto* layout = new QVBoxLayout(shown);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Tests whether both parts arrived, not whether they hold anything: a quota with an empty
    // record list is complete and offers Refresh, while a quota whose records failed offers Try
    // Again.
    const bool complete = result.quota && result.records;
    auto* reload = new TessivButton(complete ? text(u"刷新", u"Refresh") : text(u"重试", u"Try Again"),
                                    TessivButtonStyle{false}, shown);
    reload->setObjectName(QStringLiteral("reload"));
    reload->setSymbol(QStringLiteral("arrow.clockwise"));
    connect(reload, &QPushButton::clicked, this, [this] { m_model->reload(); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(reload);
    layout->addLayout(buttonRow);
    // Owned by `shown`, so it lives only as long as this content. Either part may be absent and is
    // passed on as such.
    m_details = new TrafficDetailsView(result.quota, result.records, language, shown);
    layout->addWidget(m_details);
    return shown;
}

QWidget* TrafficScreen::messageCard(const QString& symbol, const QString& title, const std::optional<QString>& detail,
                                    const QString& button, std::function<void()> action) {
    auto* card = new TessivCard(16);
    card->setMinimumHeight(172);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    // Together with the equal stretch at the end, this centres the card's contents vertically when
    // the minimum height leaves room to spare.
    layout->addStretch(1);
    auto* icon = new SymbolView(symbol, &ThemePalette::accent, 30, card);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = new ThemedLabel(title, &ThemePalette::text, card);
    heading->setFont(systemFont(16, QFont::DemiBold));
    heading->setProperty(kHeadingProperty, true);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    if (detail) {
        auto* line = new ThemedLabel(*detail, &ThemePalette::secondary, card);
        line->setFont(systemFont(13, QFont::Normal));
        line->setAlignment(Qt::AlignHCenter);
        line->setWordWrap(true);
        layout->addWidget(line);
    }
    auto* press = new TessivButton(button, TessivButtonStyle{true}, card);
    // The card's one action, which a card rebuilt after it gives the focus back to.
    press->setObjectName(QStringLiteral("messageAction"));
    connect(press, &QPushButton::clicked, this, [action = std::move(action)] {
        // The openAccount callback may be empty, and calling an empty std::function throws.
        if (action) action();
    });
    layout->addSpacing(4);
    layout->addWidget(press, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return card;
}

}  // namespace tessiv
