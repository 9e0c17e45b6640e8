/*
 * Shows the account's orders and lets the user pay or cancel a pending one. request() combines the
 * session with two revision numbers into a key; m_load runs loadOrders for that key and stores the
 * answer as a snapshot, and card() and rebuild() draw it only while its request is still the
 * current one. Raising m_revision therefore both outdates the list and asks for a new one. Paying
 * and cancelling start from a selection checked against the snapshot, one at a time, and a change
 * of session drops them. Almost every change ends in update(), which brings load and page back in
 * step.
 */
#include "screens/store/OrderHistoryScreen.h"

#include "panel/PanelFailureText.h"
#include "panel/PanelSettings.h"
#include "panel/PanelStoreOperations.h"
#include "screens/store/Commerce.h"
#include "screens/store/CommerceMessage.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "screens/store/StoreCheckoutSheet.h"
#include "screens/store/StoreWidgets.h"
#include "service/PanelError.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/OperationFeedbackPresenter.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tessiv {

namespace {

// Failure text is made in Chinese whatever the interface language and kept that way in the
// snapshot; rebuild() passes it through L with the page's locale when the card is drawn.
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
using Kind = OrderHistoryScreen::LoadResult::Kind;

// Turns the outcome of a load into a value: orders, an expired sign-in, or a failure with its
// text. The arguments are taken by value and so live in the coroutine across the await, and the
// settings are read only before it.
QCoro::Task<OrderHistoryScreen::LoadResult> loadOrders(QPointer<PanelSettings> settings,
                                                       OrderHistoryScreen::Request request, std::stop_token stop) {
    OrderHistoryScreen::LoadResult result;
    const std::optional<PanelClient> client = settings ? settings->client() : std::nullopt;
    if (!client) {
        // Dropped: the request changes with the client.
        result.kind = Kind::failed;
        co_return result;
    }
    std::exception_ptr failure;
    try {
        auto load = orderHistory(*client, request.session, stop);
        result.orders = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return result;
    try {
        // Rethrown only to learn its type. Anything but signInRequired, including exceptions that
        // are not a PanelError, goes on to the general failure below.
        std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        if (error.kind() == PanelError::Kind::signInRequired) {
            // Carries no text, because the expired card has its own fixed wording.
            result.kind = Kind::expired;
            co_return result;
        }
    } catch (...) {
    }
    result.kind = Kind::failed;
    result.text = panelFailureText(failure, kChinese);
    co_return result;
}

}  // namespace

OrderHistoryScreen::OrderHistoryScreen(PanelSettings& settings, std::optional<AccountSession> session,
                                       OrderPaymentMonitor& paymentMonitor, std::function<void()> openAccount,
                                       platform::UrlOpener& opener, std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent),
      m_settings(&settings),
      m_session(std::move(session)),
      m_monitor(&paymentMonitor),
      m_openAccount(std::move(openAccount)),
      m_opener(opener),
      m_locale(locale.value_or(AppLocalization::locale())),
      m_feedback(new OperationFeedbackState(this)),
      m_load(std::function<QCoro::Task<LoadResult>(Request, std::stop_token)>(
                 [settings = QPointer<PanelSettings>(&settings)](Request request, std::stop_token stop) {
                     // A plain lambda that passes its captured pointer on as an argument: the
                     // coroutine owns a copy and depends neither on the lambda nor on the page.
                     return loadOrders(settings, std::move(request), std::move(stop));
                 }),
             std::function<void(const Request&, LoadResult)>([this](const Request& request, LoadResult result) {
                 // The request is stored with its answer, so that card() and selection() can tell
                 // whether the answer still fits.
                 m_snapshot = Snapshot{request, std::move(result)};
                 Q_EMIT resultApplied(request);
                 update();
             })),
      m_cancelTask([self = QPointer<OrderHistoryScreen>(this)](OrderSelection selection,
                                                                std::stop_token stop) -> QCoro::Task<void> {
          // Captures of a coroutine lambda live in the lambda object, not in the coroutine, so
          // self is read only before the co_await.
          if (!self) co_return;
          auto run = self->cancelOrder(std::move(selection), std::move(stop));
          co_await std::move(run);
      }) {
    setObjectName(QStringLiteral("orderHistoryScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = makeScrollArea(new QWidget);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The next rows are made before the user reaches the end.
        if (m_list && value >= m_scroll->verticalScrollBar()->maximum() - m_scroll->viewport()->height()) {
            m_list->appendRows();
            updateButtons();
        }
    });
    m_presenter = new OperationFeedbackPresenter(this, m_feedback);
    connect(&settings, &PanelSettings::remoteConfigurationChanged, this, &OrderHistoryScreen::update);
    connect(&settings, &PanelSettings::remoteStatusChanged, this, &OrderHistoryScreen::update);
    connect(&paymentMonitor, &OrderPaymentMonitor::changed, this, &OrderHistoryScreen::update);
    // Set before the first update(), so that the session given to the constructor does not count
    // as a change when it yields a request. The page is not visible yet, so this update draws a
    // card but passes no key to the loader; showEvent does that.
    m_watchedSession = m_session;
    update();
}

OrderHistoryScreen::~OrderHistoryScreen() {
    if (m_sheet) {
        // Disconnected first, so that a finished signal during deletion cannot call sheetFinished
        // on a page that is being destroyed. Both windows go while the page's members still exist.
        m_sheet->disconnect(this);
        delete m_sheet;
    }
    delete m_dialog;
}

QString OrderHistoryScreen::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

void OrderHistoryScreen::setSession(std::optional<AccountSession> session) {
    m_session = std::move(session);
    update();
}

// The key of a load, or nothing when no load is possible. After refresh() a request with revision
// 3 becomes one with revision 4 and no longer equals the snapshot's; a new completion revision
// from the monitor has the same effect.
std::optional<OrderHistoryScreen::Request> OrderHistoryScreen::request() const {
    if (!m_settings || !m_session || !m_monitor) return std::nullopt;
    const std::optional<PanelClient> client = m_settings->client();
    // A session belongs to one panel. If its URL is not the origin of the current client's
    // gateway, the page has no request and does not send that session there.
    if (!client || m_session->panelURL != std::optional<QUrl>(client->gateway().origin())) return std::nullopt;
    return Request{*m_session, m_revision, m_monitor->completionRevision()};
}

// Each of the three marks one stage of an action: the checkout sheet is open, the cancel question
// is open, or a cancellation is running. One of them is enough to block the others.
bool OrderHistoryScreen::canChooseAction() const { return !m_checkout && !m_cancelConfirmation && !m_cancellation; }

// Guards against a click on a row that is out of date. The order must be pending and equal to one
// in the snapshot, and the snapshot must answer the current request. The request is returned with
// the order, so later steps can test whether things have moved on.
std::optional<OrderHistoryScreen::OrderSelection> OrderHistoryScreen::selection(const PanelOrder& order) const {
    if (!canChooseAction() || order.status != PanelOrderStatus::pending()) return std::nullopt;
    const auto current = request();
    if (!current || !m_snapshot || !(m_snapshot->request == *current)) return std::nullopt;
    if (m_snapshot->result.kind != Kind::orders || !m_snapshot->result.orders.contains(order)) return std::nullopt;
    return OrderSelection{order, *current};
}

const std::optional<OperationFeedback>& OrderHistoryScreen::feedback() const { return m_feedback->value(); }

OrderHistoryScreen::Card OrderHistoryScreen::card() const {
    const auto current = request();
    if (!current) {
        // While the configuration is loading a missing client may still arrive, so this is tested
        // before unavailable.
        if (m_settings && m_settings->remoteStatus().kind() == RemoteConfigurationStatus::Case::loading) {
            return Card::loading;
        }
        if (!m_settings || !m_settings->client()) return Card::unavailable;
        // Reached with a client but no matching session, so a session of another panel also leads
        // to the sign-in card.
        return Card::signIn;
    }
    // An answer to an earlier request counts as none, so old orders give way to the loading card
    // as soon as the request changes.
    if (!m_snapshot || !(m_snapshot->request == *current)) return Card::loading;
    switch (m_snapshot->result.kind) {
    case Kind::failed:
        return Card::failed;
    case Kind::expired:
        return Card::expired;
    case Kind::orders:
        return m_snapshot->result.orders.isEmpty() ? Card::empty : Card::list;
    }
    return Card::loading;
}

// Hides QWidget::update: here the name means bringing selections, load and content in line with
// the current state, not asking for a repaint. It may be called at any time, and rebuild() leaves
// an unchanged page as it is.
void OrderHistoryScreen::update() {
    const auto current = request();
    // A new session (or none) drops every selection and the banner.
    const std::optional<AccountSession> session = current ? std::optional(current->session) : std::nullopt;
    if (session != m_watchedSession) {
        // Recorded before anything is closed. Closing the sheet can lead through sheetFinished
        // back into update(), which must then see no further change of session.
        m_watchedSession = session;
        m_checkout.reset();
        // Cleared before the dialog is closed, because the dialog's callback takes an empty
        // confirmation as a sign that the page closed it and does nothing more.
        m_cancelConfirmation.reset();
        setCancellation(std::nullopt);
        m_feedback->clear();
        if (m_sheet) m_sheet->dismiss();
        if (m_dialog) m_dialog->close();
    }
    // A hidden page passes no key, so it asks for no load. Its snapshot stays and can still be
    // drawn as long as the request is unchanged.
    m_load.setKey(isVisible() ? current : std::nullopt);
    if (!current) m_snapshot.reset();
    rebuild();
}

// The higher revision makes the present snapshot stale, so update() shows the loading card until
// the new answer arrives.
void OrderHistoryScreen::refresh() {
    ++m_revision;
    update();
}

void OrderHistoryScreen::continuePayment(const PanelOrder& order) {
    const auto chosen = selection(order);
    if (!chosen || !m_settings || !m_monitor) return;
    const std::optional<PanelClient> client = m_settings->client();
    if (!client) return;
    // Set before the sheet opens, so that updateButtons() disables the rows and a second click
    // finds no selection. The sheet gets the session of the checked request.
    m_checkout = chosen;
    auto* sheet = new PendingOrderCheckoutSheet(chosen->order, *client, chosen->request.session, *m_monitor, m_opener,
                                                m_locale, this);
    m_sheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] { sheetFinished(sheet); });
    updateButtons();
    SheetFrame::open(sheet);
}

void OrderHistoryScreen::sheetFinished(PendingOrderCheckoutSheet* sheet) {
    // Deferred because this runs inside the sheet's own finished signal, where deleting it at once
    // would destroy the sender.
    sheet->deleteLater();
    if (sheet == m_sheet) m_sheet = nullptr;
    m_checkout.reset();
    // Reloads however the sheet ended, since the order may have been paid or cancelled in it.
    refresh();
}

void OrderHistoryScreen::askToCancel(const PanelOrder& order) {
    const auto chosen = selection(order);
    if (!chosen) return;
    // Held while the question is open. It blocks other actions and tells the callback below
    // whether an answer is still wanted.
    m_cancelConfirmation = chosen;
    m_dialog = openCancelConfirmation(this, order, m_locale, [self = QPointer<OrderHistoryScreen>(this)](bool cancel) {
        // Closed by the page itself (an answer given, a new session): nothing more.
        if (!self || !self->m_cancelConfirmation) return;
        // Forgotten first, so that answerConfirmation() does not close a dialog that has already
        // reported its answer.
        self->m_dialog = nullptr;
        self->answerConfirmation(cancel);
    });
    updateButtons();
}

void OrderHistoryScreen::answerConfirmation(bool cancelOrder) {
    const auto confirmed = m_cancelConfirmation;
    // Copied and cleared before the dialog is closed, for the callback may run during close() and
    // must find nothing left to answer.
    m_cancelConfirmation.reset();
    if (m_dialog) {
        TessivAlert* dialog = m_dialog;
        m_dialog = nullptr;
        dialog->close();
    }
    // The answer counts only for the request it was asked under. If the monitor's completion
    // revision went from 2 to 3 while the question was open, the requests differ and no
    // cancellation starts.
    if (cancelOrder && confirmed && !m_cancellation && request() == confirmed->request) setCancellation(confirmed);
    updateButtons();
}

// The single place that sets m_cancellation, so that it and the key of the cancel task stay equal
// and the buttons follow.
void OrderHistoryScreen::setCancellation(std::optional<OrderSelection> selection) {
    m_cancellation = std::move(selection);
    m_cancelTask.setKey(m_cancellation);
    updateButtons();
}

// Sends the cancellation and sorts its outcome into accepted, rejected, sign-in required or
// unclear. Each way out that still has a page goes through finish, which frees the page for the
// next action.
QCoro::Task<void> OrderHistoryScreen::cancelOrder(OrderSelection selection, std::stop_token stop) {
    QPointer<OrderHistoryScreen> self(this);
    const auto finish = [self, selection] {
        if (!self) return;
        // Clears only its own selection: when a late reply ends, a newer cancellation may already
        // have taken its place.
        if (self->m_cancellation == selection) self->setCancellation(std::nullopt);
        Q_EMIT self->cancellationEnded();
    };
    const std::optional<PanelClient> client = m_settings ? m_settings->client() : std::nullopt;
    // Tested once more before anything is sent. If the list, the session or the client has changed
    // since the answer, the order is left alone.
    if (stop.stop_requested() || request() != selection.request || !client) {
        finish();
        co_return;
    }
    m_feedback->show(QStringLiteral("正在取消订单…"), OperationFeedback::Kind::progress);
    std::exception_ptr failure;
    try {
        // Qualified because the member function of the same name hides the free one that makes the
        // panel call.
        auto call = tessiv::cancelOrder(*client, selection.order.orderNumber, selection.request.session, stop);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been destroyed during the await, so this has to precede any use of a
    // member.
    if (!self) co_return;
    const auto current = request();
    // Compares only the session and not the whole request. A revision that rose during the call
    // does not make the panel's answer less true, but another account must not see it.
    const bool applies = !stop.stop_requested() && m_cancellation == selection && current &&
                         current->session == selection.request.session;
    if (applies) {
        if (!failure) {
            if (m_monitor) {
                m_monitor->recordResult(PanelOrderStatus::cancelled(), selection.order.orderNumber,
                                        selection.request.session);
            }
            m_feedback->show(QStringLiteral("订单已取消"), OperationFeedback::Kind::success);
            // Only marks the list as stale. The update() at the end starts the reload, after
            // finish has cleared the cancellation.
            ++m_revision;
        } else {
            std::optional<PanelError> panel;
            try {
                std::rethrow_exception(failure);
            } catch (const PanelError& error) {
                panel = error;
            } catch (...) {
            }
            if (panel && panel->kind() == PanelError::Kind::rejected) {
                // The panel's own reason is shown, and the list is reloaded because the order may
                // no longer be in the state the row showed.
                m_feedback->show(panel->message(), OperationFeedback::Kind::error);
                ++m_revision;
            } else if (panel && panel->kind() == PanelError::Kind::signInRequired) {
                m_feedback->clear();
                // Stored under the current request so that card() shows the expired card at once.
                // The revision stays as it is, since raising it would make this snapshot stale and
                // hide the card behind loading.
                m_snapshot = Snapshot{*current, LoadResult{Kind::expired, {}, {}}};
            } else {
                // After a failure of another kind the panel may or may not have cancelled the
                // order, so the message claims neither and the reload shows what happened.
                m_feedback->show(text(u"暂无法确认取消结果，正在刷新订单记录。",
                                      u"The cancellation result is unclear. Refreshing order history."),
                                 OperationFeedback::Kind::warning);
                ++m_revision;
            }
        }
    }
    finish();
    // Checked again, because a receiver of cancellationEnded may have destroyed the page.
    if (self) update();
}

// Returns a pointer to a palette member instead of a colour, so the widget that draws the label
// takes the tint from its palette. An unknown status leaves the switch and gets the neutral label
// at the end.
std::pair<QString, QColor ThemePalette::*> OrderHistoryScreen::statusLabel(const PanelOrderStatus& status,
                                                                           const QLocale& locale) {
    const auto pair = [&locale](const char16_t* chinese, const char16_t* english) {
        return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), locale);
    };
    switch (status.kind()) {
    case PanelOrderStatus::Case::pending:
        return {pair(u"待支付", u"Pending payment"), &ThemePalette::warning};
    case PanelOrderStatus::Case::processing:
        return {pair(u"处理中", u"Processing"), &ThemePalette::accent};
    case PanelOrderStatus::Case::cancelled:
        return {pair(u"已取消", u"Canceled"), &ThemePalette::secondary};
    case PanelOrderStatus::Case::completed:
        return {pair(u"已完成", u"Completed"), &ThemePalette::accent};
    case PanelOrderStatus::Case::discounted:
        return {pair(u"已折抵", u"Applied as credit"), &ThemePalette::accent};
    case PanelOrderStatus::Case::unknown:
        break;
    }
    return {pair(u"状态未知", u"Unknown status"), &ThemePalette::secondary};
}

// The buttons belong to the current list, so the pointers hold only until the next rebuild().
QList<QPushButton*> OrderHistoryScreen::actionButtons() const {
    return m_list ? m_list->buttons() : QList<QPushButton*>();
}

int OrderHistoryScreen::builtRows() const { return m_list ? m_list->builtRows() : 0; }

void OrderHistoryScreen::updateButtons() {
    if (!m_list) return;
    // A reload disables the rows' buttons: the focus on one (the opener of a
    // sheet whose closing reloads) waits for it on the page (FocusKeeper).
    m_list->setActionsEnabled(canChooseAction());
}

void OrderHistoryScreen::rebuild() {
    const Card shown = card();
    std::optional<Snapshot> basis;
    // Only these two cards draw something from the snapshot. For the others the basis stays empty,
    // so a changed snapshot does not rebuild them.
    if (shown == Card::list || shown == Card::failed) basis = m_snapshot;
    // With the same card and basis the widgets stay, and with them the scroll position and the
    // rows built so far. The basis includes the request, so a reload that returns equal orders
    // still counts as new.
    if (m_built && m_built->first == shown && m_built->second == basis) {
        updateButtons();
        return;
    }
    m_built = std::pair(shown, basis);
    // Points into the content about to be replaced, so it is cleared first and set again only by
    // the list card.
    m_list = nullptr;

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 2);
    column->setSpacing(10);
    const auto message = storeMessageCard;
    switch (shown) {
    case Card::loading:
        column->addWidget(new PageLoadingCard(text(u"正在加载订单记录…", u"Loading order history…")));
        break;
    case Card::unavailable: {
        // Held weakly, because the button's callback may run after the settings are gone.
        QPointer<PanelSettings> settings = m_settings;
        column->addWidget(message(QStringLiteral("exclamationmark.circle"),
                                  text(u"订单服务暂不可用", u"Order service unavailable"),
                                  text(u"请稍后重试。", u"Try again shortly."), text(u"重试", u"Try Again"), true,
                                  [settings] { startConfigurationRefresh(settings); }));
        break;
    }
    case Card::signIn:
        column->addWidget(message(QStringLiteral("person.crop.circle"),
                                  text(u"登录后查看订单记录", u"Sign in to see order history"),
                                  text(u"登录后可查看你的套餐订单和支付状态。",
                                       u"Sign in to see your plan orders and payment status."),
                                  text(u"前往登录", u"Sign In"), true, [this] {
                                      if (m_openAccount) m_openAccount();
                                  }));
        break;
    case Card::failed:
        column->addWidget(message(QStringLiteral("exclamationmark.circle"),
                                  text(u"无法加载订单记录", u"Couldn't load order history"),
                                  L(m_snapshot->result.text, m_locale), text(u"重试", u"Try Again"), true,
                                  [this] { refresh(); }));
        break;
    case Card::expired:
        column->addWidget(message(QStringLiteral("person.crop.circle"), text(u"登录已过期", u"Your session expired"),
                                  text(u"请前往我的账户，退出后重新登录。", u"Open My Account, sign out, then sign in again."),
                                  text(u"打开账户", u"Open Account"), true, [this] {
                                      if (m_openAccount) m_openAccount();
                                  }));
        break;
    case Card::empty:
        column->addWidget(message(QStringLiteral("receipt"), text(u"暂无订单记录", u"No orders yet"),
                                  text(u"购买套餐后，订单将显示在这里。", u"Your orders will appear here after you buy a plan."),
                                  text(u"刷新", u"Refresh"), false, [this] { refresh(); }));
        break;
    case Card::list: {
        OrderHistoryList::Actions actions{[this] {
                                              // A refresh in the middle of an action would change
                                              // the request, and an open cancel question could
                                              // then no longer be answered.
                                              if (canChooseAction()) refresh();
                                          },
                                          [this](const PanelOrder& order) { askToCancel(order); },
                                          [this](const PanelOrder& order) { continuePayment(order); }};
        // The list gets its own copy of the orders and only reports clicks; askToCancel and
        // continuePayment check each order again.
        m_list = new OrderHistoryList(m_snapshot->result.orders, std::move(actions), m_locale);
        column->addWidget(m_list);
        break;
    }
    }
    column->addStretch(1);

    replaceScrollContent(m_scroll, content);
    m_content = content;
    updateButtons();
}

// Builds the refresh button and the first batch of rows at once. Later batches come from
// appendRows(), which the page calls as the user scrolls.
OrderHistoryList::OrderHistoryList(QList<PanelOrder> orders, Actions actions, std::optional<QLocale> locale,
                                   QWidget* parent)
    : QWidget(parent),
      m_orders(std::move(orders)),
      m_actions(std::move(actions)),
      m_locale(locale.value_or(AppLocalization::locale())) {
    setObjectName(QStringLiteral("orderHistoryList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* refreshRow = new QHBoxLayout;
    refreshRow->addStretch(1);
    auto* refreshButton = new TessivButton(text(u"刷新", u"Refresh"), TessivButtonStyle{false});
    refreshButton->setObjectName(QStringLiteral("ordersRefresh"));
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        if (m_actions.refresh) m_actions.refresh();
    });
    // Kept with the row buttons, so refreshing is disabled together with them while an action
    // runs.
    m_buttons.append(refreshButton);
    refreshRow->addWidget(refreshButton);
    column->addLayout(refreshRow);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    column->addLayout(m_rows);
    appendRows();
}

QString OrderHistoryList::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

void OrderHistoryList::setActionsEnabled(bool enabled) {
    // Remembered for rows that do not exist yet; appendRows() applies it to them.
    m_enabled = enabled;
    for (QPushButton* button : m_buttons) button->setEnabled(enabled);
}

// Continues where the last batch stopped and does nothing once all orders have a row. If kRowBatch
// were 20, 45 orders would come in steps of 20, 20 and 5.
void OrderHistoryList::appendRows() {
    if (m_builtRows >= m_orders.size()) return;
    const int end = std::min<int>(m_builtRows + kRowBatch, static_cast<int>(m_orders.size()));
    for (int i = m_builtRows; i < end; ++i) m_rows->addWidget(buildRow(m_orders.at(i)));
    m_builtRows = end;
    // New buttons start out enabled, so the remembered state is applied again after each batch.
    setActionsEnabled(m_enabled);
}

// Builds one card: name, number, date and period on the left, status and amount on the right, and
// buttons below only for a pending order. It adds those buttons to m_buttons but leaves their
// enabled state to appendRows().
QWidget* OrderHistoryList::buildRow(const PanelOrder& order) {
    auto* card = new TessivCard(14);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(5);
    auto* name = new ClampedLabel(order.planName.value_or(L(QStringLiteral("套餐订单"), m_locale)),
                                      &ThemePalette::text, 2);
    name->setFont(systemFont(15, QFont::DemiBold));
    left->addWidget(name);
    left->addWidget(storeMonospacedLabel(text(u"订单号 ", u"Order ") + order.orderNumber, 12, &ThemePalette::secondary));
    // The line is left out when both values are missing, so the card keeps no empty gap.
    if (order.createdAt || order.period) {
        auto* meta = new QHBoxLayout;
        meta->setSpacing(8);
        if (order.createdAt) {
            meta->addWidget(storeLabel(LocaleFormat::mediumDateTime(*order.createdAt, m_locale), 12, QFont::Normal,
                                       &ThemePalette::secondary));
        }
        if (order.period) {
            meta->addWidget(storeLabel(title(*order.period, m_locale), 12, QFont::Normal, &ThemePalette::secondary));
        }
        meta->addStretch(1);
        left->addLayout(meta);
    }
    top->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(7);
    const auto [statusText, tint] = OrderHistoryScreen::statusLabel(order.status, m_locale);
    right->addWidget(new StoreCapsule(statusText, 11, QFont::Medium, tint, std::nullopt, QMargins(9, 4, 9, 4)), 0,
                     Qt::AlignRight);
    auto* amountRow = new QHBoxLayout;
    amountRow->setSpacing(5);
    amountRow->addWidget(storeLabel(text(u"应付金额", u"Amount due"), 11, QFont::Normal, &ThemePalette::secondary), 0,
                         Qt::AlignBottom);
    amountRow->addWidget(storeLabel(yuan(order.amountDue, m_locale), 16, QFont::DemiBold, &ThemePalette::text), 0,
                         Qt::AlignBottom);
    right->addLayout(amountRow);
    right->addStretch(1);
    top->addLayout(right);
    column->addLayout(top);
    if (order.status == PanelOrderStatus::pending()) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        auto* cancel = new TessivButton(L(QStringLiteral("取消订单"), m_locale), TessivButtonStyle{false});
        auto* pay = new TessivButton(L(QStringLiteral("继续支付"), m_locale), TessivButtonStyle{true});
        // Named by their order, so that a reloaded list finds the opener of a sheet again.
        cancel->setObjectName(QStringLiteral("ordersCancel-") + order.orderNumber);
        pay->setObjectName(QStringLiteral("ordersPay-") + order.orderNumber);
        // The order is captured by value, so a click reports the order as this row shows it, and
        // selection() can compare it with the snapshot.
        connect(cancel, &QPushButton::clicked, this, [this, order] {
            if (m_actions.cancel) m_actions.cancel(order);
        });
        connect(pay, &QPushButton::clicked, this, [this, order] {
            if (m_actions.continuePayment) m_actions.continuePayment(order);
        });
        m_buttons.append(cancel);
        m_buttons.append(pay);
        buttons->addWidget(cancel);
        buttons->addWidget(pay);
        column->addLayout(buttons);
    }
    return card;
}

void OrderHistoryScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The page already counts as visible here, so update() passes the current request to the
    // loader.
    update();
}

void OrderHistoryScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Withdraws only the load. Selections, a running cancellation and the drawn content stay as
    // they are while the page is hidden.
    m_load.setKey(std::nullopt);
}

}  // namespace tessiv
