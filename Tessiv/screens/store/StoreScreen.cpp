/*
 * Shows the store page (unpaid orders, a renewal card and the plan list, or a single message in
 * their place) and opens the checkout sheet over it. Changes run through update(), which compares
 * the scope (gateway origin, session, demo flag), sets the key of the load and rebuilds the
 * content if what it is built from has changed. A result is kept with the request it answers and
 * is shown only while that request is the current one, so one account's data does not appear under
 * another. One checkout is tracked at a time; when it ends, the page loads again or hands over to
 * the orders page, and in demo mode it stays as it is.
 */
#include "screens/store/StoreScreen.h"

#include "panel/PanelFailureText.h"
#include "panel/PanelSettings.h"
#include "panel/PanelStoreOperations.h"
#include "screens/store/CommerceMessage.h"
#include "screens/store/OrderPaymentMonitor.h"
#include "screens/store/StoreCatalog.h"
#include "screens/store/StoreCheckoutSheet.h"
#include "screens/store/StorePlanCard.h"
#include "screens/store/StoreWidgets.h"
#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivPicker.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tessiv {

namespace {

const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

StoreState stateOf(StoreState::Kind kind, QString message = {}) {
    StoreState state;
    state.kind = kind;
    state.message = std::move(message);
    return state;
}

// Sorts a failure by rethrowing it, so that the handlers can go by its type. `failure` must hold
// an exception, as rethrowing a null pointer is undefined. A missing sign-in becomes the sign-in
// card rather than an error, and an unavailable gateway gets a text of its own. Other kinds leave
// their handler without returning and reach the general text at the end.
StoreState failureState(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        if (error.kind() == PanelError::Kind::signInRequired) return stateOf(StoreState::Kind::signIn);
    } catch (const EncryptedGatewayError& error) {
        if (error.kind() == EncryptedGatewayError::Kind::unavailable) {
            return stateOf(StoreState::Kind::failed, QStringLiteral("暂时无法连接网络，请关闭代理后重试"));
        }
    } catch (...) {
    }
    // The Chinese text is the key the page looks up when it shows it.
    return stateOf(StoreState::Kind::failed, panelFailureText(failure, kChinese));
}

// One load of the store for `request`. Never throws; a cancelled load's
// result is dropped by its keyed task.
QCoro::Task<StoreState> loadStore(QPointer<PanelSettings> settings, StoreLoadID request, std::stop_token stop) {
    // The parameters are taken by value because the coroutine goes on after its caller's arguments
    // are gone. Examples are answered first, since they need neither a client nor a session.
    if (request.scope.isDemo) {
        StoreState ready = stateOf(StoreState::Kind::ready);
        ready.plans = storeCatalog::examples();
        co_return ready;
    }
    // The settings are read only here, before the first wait; from then on the load works with its
    // own copy of the client, so the settings may go away meanwhile.
    const std::optional<PanelClient> client = settings ? settings->client() : std::nullopt;
    // The settings may have moved to another gateway since the request was made. Going on would
    // file the plans of one gateway under a request for another.
    if (!client || std::optional<QUrl>(client->gateway().origin()) != request.scope.gatewayOrigin) {
        co_return stateOf(StoreState::Kind::configuration);
    }
    const auto& session = request.scope.session;
    // A session counts only for the panel it belongs to. One for another origin is treated like no
    // session and is not sent to this gateway.
    if (!session || session->panelURL != std::optional<QUrl>(client->gateway().origin())) {
        co_return stateOf(StoreState::Kind::signIn);
    }
    // The unpaid orders load beside the plans; their failure only leaves
    // them out.
    std::stop_source pendingStop;
    // The orders get a stop source of their own, so that they can be stopped without stopping the
    // caller's token. This callback passes the caller's stop on, at once if it was already
    // requested. It refers to pendingStop and so must be declared after it, to be destroyed before
    // it.
    std::stop_callback linked(stop, [&pendingStop] { pendingStop.request_stop(); });
    // A QCoro task starts running when it is called, not when it is awaited, so this request is
    // under way while the plans are awaited below.
    auto pending = pendingOrders(*client, *session, pendingStop.get_token());
    std::exception_ptr failure;
    QList<PanelPlan> plansOnSale;
    try {
        auto planLoad = plans(*client, *session, stop);
        plansOnSale = co_await std::move(planLoad);
    } catch (...) {
        // A handler cannot contain co_await, so the exception is only kept here and dealt with
        // after the orders have been awaited.
        failure = std::current_exception();
    }
    // Without plans the orders are of no use, so their load is asked to stop. It is still awaited
    // below, so that it ends while the client, the request and the stop source it was started with
    // exist.
    if (failure) pendingStop.request_stop();
    QList<PanelOrder> orders;
    try {
        orders = co_await std::move(pending);
    } catch (...) {
    }
    if (failure) co_return failureState(failure);
    StoreState ready = stateOf(StoreState::Kind::ready);
    ready.plans = std::move(plansOnSale);
    ready.orders = storeCatalog::pendingOnly(orders);
    co_return ready;
}

QVBoxLayout* columnOf(QWidget* widget, int spacing, QMargins margins = {}) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// Only the selection makes up the identity; scope, client and order block do not count.
// showCheckout() uses this to recognise a repeated request for the sheet that is already up.
QString StoreCheckoutRequest::id() const { return storeCatalog::purchaseId(selection); }

// `opener` is handed on to every sheet the page opens and must outlive them. An absent locale is
// settled here once, so a later change of the interface language does not reach a page that
// exists.
StoreScreen::StoreScreen(PanelSettings& settings, std::optional<AccountSession> session, bool isDemo,
                         OrderPaymentMonitor& paymentMonitor, std::function<void()> openOrders,
                         std::function<void()> openAccount, SubscriptionPurchaseAction planAction,
                         platform::UrlOpener& opener, std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent),
      m_settings(&settings),
      m_session(std::move(session)),
      m_isDemo(isDemo),
      m_monitor(&paymentMonitor),
      m_openOrders(std::move(openOrders)),
      m_openAccount(std::move(openAccount)),
      m_planAction(planAction),
      m_opener(opener),
      m_locale(locale.value_or(AppLocalization::locale())),
      m_load(std::function<QCoro::Task<StoreState>(StoreLoadID, std::stop_token)>(
                 [settings = QPointer<PanelSettings>(&settings)](StoreLoadID request, std::stop_token stop) {
                     // The load gets a guarded pointer to the settings and not the page itself, so
                     // a running load does not depend on the page's members.
                     return loadStore(settings, std::move(request), std::move(stop));
                 }),
             std::function<void(const StoreLoadID&, StoreState)>([this](const StoreLoadID& request, StoreState state) {
                 // The request is stored with its result because shownState() compares the two.
                 // The signal comes before update(), so a directly connected listener runs while
                 // the earlier content is still up.
                 m_snapshot = Snapshot{request, std::move(state)};
                 Q_EMIT stateApplied(request);
                 update();
             })) {
    setObjectName(QStringLiteral("storeScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The empty widget is a placeholder until rebuild() puts in the real content.
    m_scroll = makeScrollArea(new QWidget);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_scroll);
    // Cards are added once less than one viewport height is left: with a maximum of 2000 and a
    // viewport of 600, from 1400 on. The new cards raise the maximum when they are laid out, so
    // the next batch waits for more scrolling.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The next cards are made before the user reaches the end.
        if (m_grid && value >= m_scroll->verticalScrollBar()->maximum() - m_scroll->viewport()->height()) {
            m_grid->appendCards();
        }
    });
    // The configuration decides the client and with it the scope; the status decides whether a
    // missing client shows as loading or as a message. Either can change without the other, so
    // both are watched.
    connect(&settings, &PanelSettings::remoteConfigurationChanged, this, &StoreScreen::update);
    connect(&settings, &PanelSettings::remoteStatusChanged, this, &StoreScreen::update);
    // Set before the first update(), so that it does not take the starting scope for a change.
    m_lastScope = scope();
    update();
}

// The sheet is a child and would otherwise be deleted by the QWidget destructor, when the members
// its callbacks use are already gone. It is therefore cut off and deleted here, while they still
// exist.
StoreScreen::~StoreScreen() {
    if (m_sheet) {
        m_sheet->disconnect(this);
        delete m_sheet;
    }
}

QString StoreScreen::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

// The session is part of the scope, so a different one changes request() and the kept result no
// longer matches. That alone takes the page back to loading, without m_dirty.
void StoreScreen::setSession(std::optional<AccountSession> session) {
    m_session = std::move(session);
    update();
}

void StoreScreen::setIsDemo(bool isDemo) {
    m_isDemo = isDemo;
    m_dirty = true;
    update();
}

// The action is not part of the request, and rebuild() sees it only through the period. If the
// period stays the same, only m_dirty gets the renewal card and the order of the plans built anew.
void StoreScreen::setPlanAction(SubscriptionPurchaseAction action) {
    m_planAction = action;
    m_dirty = true;
    update();
}

StoreScope StoreScreen::scope() const {
    std::optional<QUrl> origin;
    if (m_settings) {
        if (const auto client = m_settings->client()) origin = client->gateway().origin();
    }
    return StoreScope{origin, m_session, m_isDemo};
}

StoreLoadID StoreScreen::request() const { return StoreLoadID{scope(), m_reload}; }

// Loading is not stored anywhere: it is the answer whenever no result matches the current request,
// as before the first result or after reload(). A page that was hidden and comes back with the
// same request still has its result and shows it at once.
StoreState StoreScreen::shownState() const {
    if (m_snapshot && m_snapshot->request == request()) return m_snapshot->state;
    return stateOf(StoreState::Kind::loading);
}

// The user's pick is only an input here, weighed against the loaded plans each time. It therefore
// survives a reload, during which there is no period at all.
std::optional<PanelPeriod> StoreScreen::effectivePeriod() const {
    const StoreState state = shownState();
    if (state.kind != StoreState::Kind::ready) return std::nullopt;
    return storeCatalog::effectivePeriod(state.plans, m_selectedPeriod, m_planAction);
}

void StoreScreen::selectPeriod(PanelPeriod period) {
    m_selectedPeriod = period;
    update();
}

// The counter is part of the request, so raising it makes the kept result stale and gives the load
// a new key even though the scope is the same.
void StoreScreen::reload() {
    ++m_reload;
    update();
}

// Drops what belonged to the old scope: the wish to open the orders, the picked period, the
// purchase and its sheet. The new scope is stored before dismiss() because the end of the sheet
// can lead through sheetFinished() and reload() back here, where it must find nothing left to do.
// Clearing the wish first keeps that same path from opening the orders page.
void StoreScreen::scopeMayHaveChanged() {
    const StoreScope current = scope();
    if (current == m_lastScope) return;
    m_lastScope = current;
    m_openOrdersOnDismiss = false;
    m_selectedPeriod.reset();
    m_purchase.reset();
    if (m_sheet) m_sheet->dismiss();
}

// Takes the place of QWidget::update(), which would only ask for a repaint. The scope comes first,
// as a change clears the picked period that rebuild() reads. A page that is not visible gets no
// key and so asks for no load.
void StoreScreen::update() {
    scopeMayHaveChanged();
    m_load.setKey(isVisible() ? std::optional(request()) : std::nullopt);
    rebuild();
}

void StoreScreen::showCheckout(const StorePurchase& selection, std::optional<OrderCreationBlock> orderBlock) {
    const StoreScope current = scope();
    StoreCheckoutRequest next{selection, current, std::nullopt, std::nullopt};
    const auto* plan = std::get_if<StorePlanPurchase>(&selection);
    // Only an example plan goes on without a client. A plan on sale or an existing order needs a
    // client and a session of the same origin as the scope. This is looked up at the click, since
    // the settings may have changed after the cards were built; if it does not fit, no sheet
    // opens.
    if (!(plan && plan->isDemo)) {
        const std::optional<PanelClient> client = m_settings ? m_settings->client() : std::nullopt;
        if (!client) return;
        const std::optional<QUrl> origin = client->gateway().origin();
        if (origin != current.gatewayOrigin || !current.session || current.session->panelURL != origin) return;
        next.client = client;
        next.orderBlock = orderBlock;
    }
    // Asking again for the purchase already on show keeps its sheet and whatever the user has
    // entered there. A sheet on its way to the orders page no longer counts, because its callback
    // has cleared m_purchase.
    if (m_sheet && m_purchase && m_purchase->id() == next.id()) return;
    // A different request replaces the shown sheet.
    if (m_sheet) m_sheet->dismiss();
    // Set only after the old sheet was dismissed, because sheetFinished() clears m_purchase for
    // the current sheet and could wipe out the new request.
    m_purchase = next;
    StoreCheckoutSheet::Inputs inputs{next.selection, next.client, next.scope.session, m_monitor.data(),
                                      [this] {
                                          // This only notes the wish and closes the sheet; the
                                          // orders page is opened by sheetFinished(), once the
                                          // sheet is done.
                                          m_openOrdersOnDismiss = true;
                                          m_purchase.reset();
                                          if (m_sheet) m_sheet->dismiss();
                                      },
                                      next.orderBlock};
    auto* sheet = new StoreCheckoutSheet(std::move(inputs), m_opener, m_locale, this);
    m_sheet = sheet;
    // The handler keeps the pointer to its own sheet, as m_sheet may name a newer one by the time
    // this sheet finishes.
    connect(sheet, &QDialog::finished, this, [this, sheet] { sheetFinished(sheet); });
    SheetFrame::open(sheet);
}

// Runs at the end of a sheet, whichever way it was closed. If a newer sheet has taken its place,
// m_sheet and m_purchase are left alone. The deletion is deferred because the call comes from a
// signal of the sheet itself.
void StoreScreen::sheetFinished(StoreCheckoutSheet* sheet) {
    if (sheet == m_sheet) {
        m_sheet = nullptr;
        m_purchase.reset();
    }
    sheet->deleteLater();
    if (m_openOrdersOnDismiss) {
        m_openOrdersOnDismiss = false;
        if (m_openOrders) m_openOrders();
        return;
    }
    // An order may have been created, paid or cancelled in the sheet, so plans and unpaid orders
    // are loaded again. Examples cannot have changed.
    if (!m_isDemo) reload();
}

void StoreScreen::rebuild() {
    const StoreState state = shownState();
    const std::optional<PanelPeriod> period = effectivePeriod();
    const bool remoteLoading = m_settings && m_settings->remoteStatus().kind() == RemoteConfigurationStatus::Case::loading;
    // Stops when nothing the content is built from has changed. Otherwise a mere status signal
    // would replace all widgets and lose the cards that scrolling had added. Anything else the
    // builders read must either be compared here or set m_dirty when it changes.
    if (!m_dirty && m_builtState == state && m_builtPeriod == period && m_builtRemoteLoading == remoteLoading) return;
    m_dirty = false;
    m_builtState = state;
    m_builtPeriod = period;
    m_builtRemoteLoading = remoteLoading;

    auto* content = new QWidget;
    auto* column = columnOf(content, 18, QMargins(0, 0, 0, 12));
    if (state.kind == StoreState::Kind::ready && m_isDemo) {
        auto* notice = new StoreTintPanel(14, &ThemePalette::mint, 0.65);
        auto* row = new QHBoxLayout(notice);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(12);
        row->addWidget(storeSymbol(QStringLiteral("info.circle"), 13, &ThemePalette::accent), 0, Qt::AlignTop);
        auto* label = storeLabel(L(QStringLiteral("当前显示示例套餐。服务可用后，登录可查看正式套餐。"), m_locale), 13,
                                 QFont::Normal, &ThemePalette::secondary);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        column->addWidget(notice);
    }
    const auto message = storeMessageCard;
    switch (state.kind) {
    case StoreState::Kind::loading:
        column->addWidget(new PageLoadingCard(text(u"正在加载套餐…", u"Loading plans…")));
        break;
    case StoreState::Kind::configuration:
        // While the configuration is still on its way, a missing client is no failure yet, so the
        // page shows loading instead of the retry card.
        if (remoteLoading) {
            column->addWidget(new PageLoadingCard(text(u"正在加载套餐…", u"Loading plans…")));
        } else {
            QPointer<PanelSettings> settings = m_settings;
            column->addWidget(message(QStringLiteral("exclamationmark.circle"), L(QStringLiteral("服务尚未就绪"), m_locale),
                                      L(QStringLiteral("暂时无法连接商店服务，请稍后重试。"), m_locale),
                                      L(QStringLiteral("重试"), m_locale), true, [settings] {
                                          // Not tied to the page: the refresh outlives it.
                                          startConfigurationRefresh(settings);
                                      }));
        }
        break;
    case StoreState::Kind::signIn:
        column->addWidget(message(QStringLiteral("person.crop.circle"), L(QStringLiteral("登录后查看套餐"), m_locale),
                                  L(QStringLiteral("登录账号后可浏览当前可购买的订阅。"), m_locale),
                                  L(QStringLiteral("登录账号"), m_locale), true, [this] {
                                      if (m_openAccount) m_openAccount();
                                  }));
        break;
    case StoreState::Kind::failed:
        column->addWidget(message(QStringLiteral("exclamationmark.circle"), L(QStringLiteral("无法加载套餐"), m_locale),
                                  L(state.message, m_locale), L(QStringLiteral("重试"), m_locale), true,
                                  [this] { reload(); }));
        break;
    case StoreState::Kind::ready: {
        QWidget* ready = buildReady(state);
        column->addWidget(ready);
        break;
    }
    }
    column->addStretch(1);

    // The new content is complete before it goes in, so the scroll area does not show a half-built
    // page.
    replaceScrollContent(m_scroll, content);
    m_content = content;
}

// The order block is worked out once from the unpaid orders and handed to the renewal and plan
// buttons. These stay usable: the block travels with the purchase into the sheet, which deals with
// it there.
QWidget* StoreScreen::buildReady(const StoreState& state) {
    auto* box = new QWidget;
    auto* column = columnOf(box, 18);
    const std::optional<OrderCreationBlock> block = orderCreationBlock(state.orders);
    if (!state.orders.isEmpty()) column->addWidget(buildOrders(state.orders));
    if (!m_isDemo && m_planAction.kind == SubscriptionPurchaseAction::Kind::renew && m_planAction.planID) {
        column->addWidget(buildRenewal(*m_planAction.planID, state.plans, block));
    }
    column->addWidget(buildPlanList(state.plans, block));
    return box;
}

QWidget* StoreScreen::buildOrders(const QList<PanelOrder>& orders) {
    auto* box = new QWidget;
    auto* column = columnOf(box, 10);
    auto* heading = storeLabel(L(QStringLiteral("待支付订单"), m_locale), 17, QFont::DemiBold, &ThemePalette::text);
    heading->setProperty(kHeadingProperty, true);
    column->addWidget(heading);
    auto* note = storeLabel(text(u"请先完成支付或取消待支付订单，再创建新订单。",
                                 u"Pay or cancel your unpaid order before creating a new one."),
                            13, QFont::Normal, &ThemePalette::secondary);
    note->setWordWrap(true);
    column->addWidget(note);
    for (const PanelOrder& order : orders) {
        auto* card = new TessivCard(18);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        row->addWidget(storeSymbol(QStringLiteral("clock"), 15, &ThemePalette::accent));
        auto* names = new QVBoxLayout;
        names->setSpacing(4);
        auto* name = new ClampedLabel(order.planName.value_or(L(QStringLiteral("套餐订单"), m_locale)),
                                          &ThemePalette::text, 2);
        name->setFont(systemFont(13, QFont::DemiBold));
        names->addWidget(name);
        names->addWidget(storeMonospacedLabel(order.orderNumber, 11, &ThemePalette::secondary));
        row->addLayout(names, 1);
        row->addWidget(storeLabel(yuan(order.amountDue, m_locale), 15, QFont::DemiBold, &ThemePalette::text));
        auto* view = new TessivButton(L(QStringLiteral("查看订单"), m_locale), TessivButtonStyle{false});
        // Named by what they open, so that a reloaded page finds its opener again.
        view->setObjectName(QStringLiteral("storeViewOrder-") + order.orderNumber);
        // The order is copied, so the handler does not depend on the list it came from. No block
        // is passed on: this order is what stands in the way of new ones, and it must remain
        // possible to pay or cancel it.
        connect(view, &QPushButton::clicked, this, [this, order] { showCheckout(order, std::nullopt); });
        row->addWidget(view);
        column->addWidget(card);
    }
    return box;
}

QWidget* StoreScreen::buildRenewal(qint64 planID, const QList<PanelPlan>& plans,
                                   std::optional<OrderCreationBlock> block) {
    // A plan that cannot be renewed leaves a short note in place of the card, which points to the
    // plan list below it.
    const auto renewal = storeCatalog::renewal(plans, planID);
    if (!renewal) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(storeSymbol(QStringLiteral("info.circle"), 13, &ThemePalette::secondary), 0, Qt::AlignTop);
        auto* label = storeLabel(text(u"当前套餐暂无可续费周期，可查看下方的可选套餐。",
                                      u"Renewal is unavailable for your current plan. See available plans below."),
                                 13, QFont::Normal, &ThemePalette::secondary);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        return box;
    }
    auto* card = new TessivCard(18);
    auto* column = columnOf(card, 12, QMargins(16, 16, 16, 16));
    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    auto* heading = storeLabel(text(u"续费当前套餐", u"Renew Current Plan"), 17, QFont::DemiBold, &ThemePalette::text);
    heading->setProperty(kHeadingProperty, true);
    header->addWidget(heading);
    header->addWidget(storeLabel(renewal->plan.name, 14, QFont::Medium, &ThemePalette::secondary));
    column->addLayout(header);
    auto* grid = new AdaptiveGridLayout(130, 8);
    for (PanelPeriod period : renewal->periods) {
        // Relies on renewal() listing only periods for which the plan has a price.
        const qint64 price = renewal->plan.prices.value(period);
        const QString periodText = title(period, m_locale);
        const QString priceText = yuan(price, m_locale);
        auto* button = new TessivButton(periodText + u'\n' + priceText, TessivButtonStyle{false});
        // Room for the caption's two lines plus 15: a line spacing of 16 gives 16 * 2 + 3 + 12 =
        // 47.
        button->setMinimumHeight(button->fontMetrics().lineSpacing() * 2 + 3 + 12);
        button->setObjectName(QStringLiteral("storeRenew-%1").arg(static_cast<int>(period)));
        button->setAccessibleName(localized(QStringLiteral("续费 ") + renewal->plan.name + u'，' + periodText + u'，' + priceText,
                                            QStringLiteral("Renew ") + renewal->plan.name + QStringLiteral(", ") +
                                                periodText + QStringLiteral(", ") + priceText,
                                            m_locale));
        // The handler needs a copy, as `renewal` is a local that is gone when the button is
        // clicked.
        const PanelPlan plan = renewal->plan;
        connect(button, &QPushButton::clicked, this, [this, plan, period, price, block] {
            showCheckout(StorePlanPurchase{plan, period, price, false}, block);
        });
        grid->addWidget(button);
    }
    column->addLayout(grid);
    return card;
}

// Works out the period from the same inputs as effectivePeriod(), so the picker and the grid agree
// with the value rebuild() compared. No period means there is nothing to list, and a message with
// a refresh button takes the place of picker and grid.
QWidget* StoreScreen::buildPlanList(const QList<PanelPlan>& plans, std::optional<OrderCreationBlock> block) {
    const std::optional<PanelPeriod> period = storeCatalog::effectivePeriod(plans, m_selectedPeriod, m_planAction);
    if (!period) {
        return new CommerceMessage(QStringLiteral("bag"), L(QStringLiteral("暂无可购买的套餐"), m_locale),
                                   L(QStringLiteral("有新套餐上架时，会显示在这里。"), m_locale), [this]() -> QWidget* {
                                       auto* button = new TessivButton(L(QStringLiteral("刷新"), m_locale),
                                                                       TessivButtonStyle{false});
                                       connect(button, &QPushButton::clicked, this, [this] { reload(); });
                                       return button;
                                   });
    }
    auto* box = new QWidget;
    auto* column = columnOf(box, 18);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* heading = storeLabel(L(QStringLiteral("可选套餐"), m_locale), 17, QFont::DemiBold, &ThemePalette::text);
    heading->setProperty(kHeadingProperty, true);
    header->addWidget(heading);
    header->addSpacing(8);
    header->addStretch(1);
    auto* picker = new TessivPicker;
    picker->setObjectName(QStringLiteral("storePeriodPicker"));
    picker->setAccessibleName(L(QStringLiteral("计费周期"), m_locale));
    for (PanelPeriod available : storeCatalog::availablePeriods(plans)) {
        // Each item carries its period as a number, which is read back on a choice. The handler
        // therefore does not depend on the order of the items.
        picker->addItem(title(available, m_locale), static_cast<int>(available));
    }
    picker->setCurrentIndex(picker->findData(static_cast<int>(*period)));
    // A choice that changes the period ends in rebuild(), which replaces the whole content, this
    // picker included.
    connect(picker, &TessivPicker::activated, this, [this, picker](int index) {
        selectPeriod(static_cast<PanelPeriod>(picker->itemData(index).toInt()));
    });
    header->addWidget(picker);
    column->addLayout(header);

    // Both values are copied into the callback, so a purchase carries the period and demo flag its
    // card was built with, whatever the page's members hold by then.
    const bool demo = m_isDemo;
    const PanelPeriod shown = *period;
    auto* gridBox = new StorePlanGrid(
        plans, storeCatalog::grid(plans, shown, m_planAction), shown, demo,
        [this, shown, demo, block](const storeCatalog::GridEntry& entry) {
            showCheckout(StorePlanPurchase{entry.plan, shown, entry.amount, demo}, block);
        },
        m_locale);
    column->addWidget(gridBox);
    // From here on the scroll handler adds its batches to this grid.
    m_grid = gridBox;
    return box;
}

void StoreScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The widget already counts as visible during its show event, so this update() sets the key
    // that was withheld until now.
    update();
}

void StoreScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the key is cleared, so no load is wanted while the page is hidden. The last result, the
    // built content and an open sheet are left as they are.
    m_load.setKey(std::nullopt);
}

}  // namespace tessiv
