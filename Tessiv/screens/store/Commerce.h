#pragma once

#include "panel/PanelOrder.h"
#include "panel/PanelPeriod.h"
#include "service/AccountSession.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace tessiv {

// The money text of an amount in fen: yuan with 0 to 2 fraction digits in the
// locale's currency format for CNY ("CN¥12.05", "¥12.5", "-CN¥3").
QString yuan(qint64 fen, const QLocale& locale);

// Why the account may not create a new order.
enum class OrderCreationBlock { pending, processing };

// An unpaid order anywhere in the list blocks as pending, else an order being
// activated as processing; other statuses never block.
std::optional<OrderCreationBlock> orderCreationBlock(const QList<PanelOrder>& orders);

// The sentence that explains the block, in the locale's language.
QString detail(OrderCreationBlock block, const QLocale& locale);

// The label of a billing period in the locale's language.
QString title(PanelPeriod period, const QLocale& locale);

// What a store load or a checkout is bound to: the panel client's gateway
// origin, the signed-in session (token included) and the demo state.
struct StoreScope {
    std::optional<QUrl> gatewayOrigin;
    std::optional<AccountSession> session;
    bool isDemo = false;

    friend bool operator==(const StoreScope&, const StoreScope&) = default;
};

}  // namespace tessiv
