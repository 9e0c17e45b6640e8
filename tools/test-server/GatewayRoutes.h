#pragma once

#include "HttpsServer.h"
#include "PaymentPages.h"

#include "service/JsonValue.h"
#include "service/TessivCrypto.h"

#include <QString>

namespace tessiv::testserver {

// The encrypted gateway's side: checks every request the way the real
// gateway must (path under the origin path, header order, canonical body,
// signature, binding of the payload) and answers as the script says. Each
// request is logged as one JSON line.
//
// Script: {"rules": [{"path": "user/info", "method": "GET", "times": 1,
//   "status": 200, "ok": true, "data": …, "code": "…", "message": "…",
//   "delay_ms": 0, "redirect": false, "endless": false, "drop": false,
//   "bad_signature": false, "wrong_binding": false, "raw_body": "…",
//   "content_length": n}]}
// A rule may also name parameters, "params": {"id": 7}, which the request
// must carry with those values ({"id": null}: without "id"). The first rule
// whose path, method and parameters match and whose "times" are not used up
// answers; without one the reply echoes what arrived. A trade number
// confirmed on the payment pages answers "user/order/check" with 3.
class GatewayRoutes {
public:
    GatewayRoutes(TessivCrypto crypto, QString basePath, JsonValue script, const PaymentPages* payments = nullptr);

    // Gateway traffic; "/plain" answers a plain POST with a body of the same
    // size, for comparisons.
    HttpResponse handle(const HttpRequest& request);

private:
    HttpResponse reject(const HttpRequest& request, const QByteArray& reason);

    TessivCrypto m_crypto;
    QString m_basePath;
    ScriptedRules m_rules;
    const PaymentPages* m_payments;
    int m_requests = 0;
};

}  // namespace tessiv::testserver
