#pragma once

#include "screens/account/AccountScreenModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace tessiv::platform {
class UrlOpener;
}

namespace tessiv {

class TessivAlert;
class AccountFeedbackMessage;
class AccountInputChrome;
class TextLinkButton;
class ProgressSpinner;
class TessivButton;
class TessivCard;
class ThemedLabel;
class AccountPlanCardView;
class MiddleElidedLabel;

// The account page: a thin view over AccountScreenModel. It shows the
// restore row, the browser-registration panel or the form, or once signed in
// the profile with its sign-out, message, session notice and plan card; it
// offers to save a typed sign-in in a window-modal alert, counts the code wait down once a second and speaks new
// messages. The window creates it for one visit and drops it when it leaves.
class AccountScreen : public QWidget {
    Q_OBJECT

public:
    using Inputs = AccountScreenModel::Inputs;
    using Actions = AccountScreenModel::Actions;
    using Field = AccountScreenModel::Field;
    // Tells assistive technologies about a new message; the default raises
    // an alert event on the message while a window is active.
    using Announcer = std::function<void(QWidget* message, const QString& text)>;

    AccountScreen(Inputs inputs, Actions actions, LoginKeychain keychain, platform::UrlOpener& opener,
                  AccountScreenModel::SteadyNow now = AccountScreenModel::steadyClock(), QWidget* parent = nullptr);
    ~AccountScreen() override;

    AccountScreenModel& model() { return *m_model; }
    void setInputs(Inputs inputs) { m_model->setInputs(std::move(inputs)); }
    void setAnnouncer(Announcer announcer) { m_announcer = std::move(announcer); }

    // What a person sees, for tests and the developer tool.
    QString title() const;
    QLineEdit* field(Field field) const;
    AccountInputChrome* chrome(Field field) const;
    TessivButton* submitButton() const { return m_submit; }
    TessivButton* sendCodeButton() const { return m_sendCode; }
    TessivButton* websiteButton() const { return m_websiteLink; }
    TessivButton* webRegistrationButton() const { return m_webRegister; }
    TextLinkButton* fillButton() const { return m_fill; }
    QWidget* formGroup() const { return m_form; }
    // The inline message shown, or empty.
    QString messageText() const;
    AccountFeedbackMessage* message() const { return m_message; }
    // The open save alert, if any.
    TessivAlert* saveAlert() const;
    // Which group the page shows: "profile", "restoring", "browser" or "form".
    QString shownGroup() const;

public Q_SLOTS:
    // The countdown's tick: brings the send-code label up to date.
    void tick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildForm();
    QWidget* buildWebRegistration();
    QWidget* buildProfile();
    void render();
    void renderCodeRow();
    void syncFocus();
    void presentSaveAlert();
    void announce(const QString& text);
    QString l(const QString& key) const;

    AccountScreenModel* m_model;
    platform::UrlOpener& m_opener;
    Announcer m_announcer;
    bool m_rendering = false;
    bool m_appeared = false;

    QWidget* m_profile = nullptr;
    ThemedLabel* m_profileTitle = nullptr;
    MiddleElidedLabel* m_profileEmail = nullptr;
    TessivButton* m_signOut = nullptr;
    AccountFeedbackMessage* m_profileMessage = nullptr;
    AccountFeedbackMessage* m_profileNotice = nullptr;
    AccountPlanCardView* m_planCard = nullptr;

    TessivCard* m_card = nullptr;
    QWidget* m_restoring = nullptr;
    ThemedLabel* m_restoringText = nullptr;

    QWidget* m_web = nullptr;
    ThemedLabel* m_webTitle = nullptr;
    ThemedLabel* m_webDetail = nullptr;
    TessivButton* m_webRegister = nullptr;
    TextLinkButton* m_webBack = nullptr;

    QWidget* m_form = nullptr;
    QWidget* m_headingIcon = nullptr;
    ThemedLabel* m_title = nullptr;
    ThemedLabel* m_detail = nullptr;
    ThemedLabel* m_emailLabel = nullptr;
    TextLinkButton* m_fill = nullptr;
    AccountInputChrome* m_emailChrome = nullptr;
    QLineEdit* m_email = nullptr;
    QWidget* m_passwordGroup = nullptr;
    ThemedLabel* m_passwordLabel = nullptr;
    TextLinkButton* m_forgot = nullptr;
    AccountInputChrome* m_passwordChrome = nullptr;
    QLineEdit* m_password = nullptr;
    TextLinkButton* m_eye = nullptr;
    QWidget* m_codeGroup = nullptr;
    ThemedLabel* m_codeLabel = nullptr;
    AccountInputChrome* m_codeChrome = nullptr;
    QLineEdit* m_code = nullptr;
    TessivButton* m_sendCode = nullptr;
    ProgressSpinner* m_codeSpinner = nullptr;
    TessivButton* m_websiteLink = nullptr;
    ThemedLabel* m_captchaHint = nullptr;
    QWidget* m_inviteGroup = nullptr;
    ThemedLabel* m_inviteLabel = nullptr;
    AccountInputChrome* m_inviteChrome = nullptr;
    QLineEdit* m_invite = nullptr;
    QVBoxLayout* m_inputs = nullptr;
    AccountFeedbackMessage* m_message = nullptr;
    AccountFeedbackMessage* m_notice = nullptr;
    TessivButton* m_retry = nullptr;
    TessivButton* m_submit = nullptr;
    ProgressSpinner* m_submitSpinner = nullptr;
    ThemedLabel* m_prompt = nullptr;
    TextLinkButton* m_switchMode = nullptr;

    QTimer* m_countdown = nullptr;
    QPointer<TessivAlert> m_saveAlert;
};

}  // namespace tessiv
