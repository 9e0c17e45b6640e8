#pragma once

#include "panel/PanelClient.h"
#include "service/AccountSession.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <stop_token>

namespace tessiv::panelops {

// Pieces the store, invitation and support operations share.

inline const QString kGet = QStringLiteral("GET");
inline const QString kPost = QStringLiteral("POST");

// A request that acts for the session, with the default reply limit.
PanelClient::Request request(const QString& method, const QString& path, AccountSession session,
                             nlohmann::json parameters = nlohmann::json::object());

// A reply's data that must be a JSON text.
QString replyText(const JsonValue& data);

// The Boolean rule with a refusal picked by the interface language when the
// panel answers false (not when the call starts).
QCoro::Task<void> confirmPicked(const PanelClient& client, PanelClient::Request request, QString chinese,
                                QString english, std::stop_token stop);

}  // namespace tessiv::panelops
