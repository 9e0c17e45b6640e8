#pragma once

#include "HttpsServer.h"

#include <QByteArray>
#include <QSet>

namespace tessiv::testserver {

// A stand-in for the payment pages a checkout sends the user to:
// GET /pay/<trade_no> answers a small HTML page; with "?confirm=1" the order
// counts as paid, and from then on "user/order/check" for that trade number
// answers 3 (completed) whatever the script says. Trade numbers are compared
// byte for byte after percent-decoding. Each visit is logged as one JSON line
// ({"event":"pay","trade_no":…,"confirm":…}).
class PaymentPages {
public:
    static bool serves(const HttpRequest& request);
    HttpResponse handle(const HttpRequest& request);

    bool isConfirmed(const QByteArray& tradeNumber) const { return m_confirmed.contains(tradeNumber); }

private:
    QSet<QByteArray> m_confirmed;
};

}  // namespace tessiv::testserver
