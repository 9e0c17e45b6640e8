#pragma once

#include "screens/usage/TrafficLoad.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tessiv {

class PanelSettings;
class TrafficDetailsView;

// The usage page: the account's data allowance and this month's usage
// records, or the card of why there are none. Built afresh on every visit;
// texts follow the widget's locale.
class TrafficScreen final : public QWidget {
    Q_OBJECT

public:
    TrafficScreen(PanelSettings& settings, std::optional<AccountSession> session, std::function<void()> openAccount,
                  QWidget* parent = nullptr);
    // Over any configuration source (tests, the developer tool).
    TrafficScreen(TrafficPageModel::Source source, std::optional<AccountSession> session,
                  std::function<void()> openAccount, QWidget* parent = nullptr);
    ~TrafficScreen() override;

    TrafficPageModel& model() { return *m_model; }
    void setSession(std::optional<AccountSession> session) { m_model->setSession(std::move(session)); }
    // The details shown with data; null otherwise.
    TrafficDetailsView* details() const { return m_details; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* content();
    QWidget* messageCard(const QString& symbol, const QString& title, const std::optional<QString>& detail,
                         const QString& button, std::function<void()> action);

    TrafficPageModel* m_model;
    std::function<void()> m_openAccount;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    TrafficDetailsView* m_details = nullptr;
};

}  // namespace tessiv
