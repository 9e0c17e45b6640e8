#pragma once

#include "screens/invite/CommissionActionSheet.h"
#include "screens/invite/InvitePageModel.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tessiv {

namespace platform {
class Clipboard;
}

class OperationFeedbackPresenter;
class PanelSettings;

// The invitation page: invitation statistics and commission balances, the
// invite codes with their copy and share actions, invite code creation, the
// commission sheet and the commission records, in a scroll area with the
// page's banner over it. Built afresh whenever the page is shown; it follows
// `settings` as it publishes and the session the window hands it.
class InviteFriendsScreen final : public QWidget {
    Q_OBJECT

public:
    // `settings` and `clipboard` must outlive the page; without a clipboard
    // the system's is used. The locale picks the texts (none: the interface
    // language).
    InviteFriendsScreen(PanelSettings& settings, std::optional<AccountSession> session,
                        std::function<void()> openAccount, platform::Clipboard* clipboard = nullptr,
                        std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);
    ~InviteFriendsScreen() override;

    // The window's session changed (sign-in, sign-out, another account).
    void setSession(std::optional<AccountSession> session);

    InvitePageModel& model() const { return *m_model; }
    // The card of the current state.
    QWidget* content() const { return m_content; }
    CommissionActionSheet* sheet() const { return m_sheet; }
    QScrollArea* scrollArea() const { return m_scroll; }
    OperationFeedbackPresenter* feedbackPresenter() const { return m_presenter; }

private:
    // What the content card is drawn from; a change builds it anew.
    struct ContentKey {
        InvitePageModel::PageState state;
        quint64 serial;
        friend bool operator==(const ContentKey&, const ContentKey&) = default;
    };

    void sync();
    QWidget* buildContent();
    QWidget* buildResult(const InvitePageModel::Snapshot& snapshot);
    void syncSheet();
    void readSettings();

    PanelSettings& m_settings;
    std::optional<AccountSession> m_session;
    std::function<void()> m_openAccount;
    std::optional<QLocale> m_locale;
    InvitePageModel* m_model;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
    std::optional<ContentKey> m_contentKey;
    // Brings the loaded page's buttons in line with the model in place.
    std::function<void()> m_syncResult;
    OperationFeedbackPresenter* m_presenter = nullptr;
    QPointer<CommissionActionSheet> m_sheet;
    QUuid m_sheetId;
};

}  // namespace tessiv
