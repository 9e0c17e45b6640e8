/*
 * Shared helpers for panel operations: they build a request bound to a session, take a text out of
 * a reply, and await a yes-or-no call whose false answer becomes a localized rejection.
 */
#include "panel/PanelOperationSupport.h"

#include "panel/PanelObjectReader.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"
#include "ui/Localization.h"

namespace tessiv::panelops {

PanelClient::Request request(const QString& method, const QString& path, AccountSession session,
                             nlohmann::json parameters) {
    // Request takes its parameters before the session, the reverse of the argument order here.
    return {method, path, std::move(parameters), std::move(session)};
}

QString replyText(const JsonValue& data) {
    if (!data.isString()) throw PanelDecodingError({}, "Expected a text.");
    return *data.toQString();
}

QCoro::Task<void> confirmPicked(const PanelClient& client, PanelClient::Request request, QString chinese,
                                QString english, std::stop_token stop) {
    auto reply = client.call(std::move(request), panelBoolean, stop);
    if (!co_await std::move(reply)) throw PanelError::rejected(localized(chinese, english));
}

}  // namespace tessiv::panelops
