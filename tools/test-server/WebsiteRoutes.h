#pragma once

#include "HttpsServer.h"

#include "service/JsonValue.h"

namespace tessiv::testserver {

// The account website's side of the signed-in hand-off: POST
// /api/mobileHandoff with {"proof": …} answers {"ticket": …}, a 43-character
// ticket made from the proof. Each request is logged as one JSON line
// ({"event":"handoff", …}).
//
// Script, under "website": {"rules": [{"times": 1, "status": 200,
//   "content_type": "application/json", "ticket": "…", "body": "…",
//   "body_size": n, "delay_ms": 0, "endless": false, "location": "…"}]}
// "body" replaces the whole body; "body_size" pads the ticket object to
// exactly n bytes. Rules are used in order while their "times" last.
class WebsiteRoutes {
public:
    explicit WebsiteRoutes(const JsonValue& script);

    static bool serves(const HttpRequest& request);
    HttpResponse handle(const HttpRequest& request);

    // The ticket answered for a proof when no rule names one.
    static QByteArray ticketFor(const QByteArray& proof);

private:
    ScriptedRules m_rules;
    int m_requests = 0;
};

}  // namespace tessiv::testserver
