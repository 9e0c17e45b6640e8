#pragma once

#include "HttpsServer.h"

namespace tessiv::testserver {

// A stand-in for the live-chat page under /chat/: GET /chat/embed/ answers
// a page of links of every kind (same page, another host, a subdomain,
// plain http, mail, telephone, script and data addresses, a new window) and
// an embedded frame; "?status=N" answers that status instead, "?frame=N"
// makes the frame answer N, and "?redirect=URL" moves the loaded page there
// by script, without a click, and then titles it "moved". GET /chat/frame
// answers its "?status=" (200 by default). Each visit is logged
// ({"event":"chat","target":…}).
class ChatPages {
public:
    static bool serves(const HttpRequest& request);
    static HttpResponse handle(const HttpRequest& request);
};

}  // namespace tessiv::testserver
