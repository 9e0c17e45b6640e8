/*
 * Draws the account page and keeps it in step with AccountScreenModel. The constructor builds the
 * widgets once: a profile column for a signed-in session, and a card that holds the restoring row,
 * the browser registration panel and the form. Widget signals go into model calls, and the model's
 * changed signal comes back through render(), which rewrites texts, visibility, field order and
 * focus from the model's inputs and state. While m_rendering is set, focus changes are the page's
 * own doing and are not reported to the model. The countdown timer and the save alert are also
 * started and ended from what a render finds in the model.
 */
#include "screens/account/AccountScreen.h"

#include "screens/account/AccountFeedbackMessage.h"
#include "screens/account/AccountInputChrome.h"
#include "screens/account/AccountPlanCardView.h"

#include "desktop/UrlOpener.h"
#include "ui/Localization.h"
#include "ui/TextMeasures.h"
#include "ui/widgets/FocusKeeper.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TabChain.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/TextLinkButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace tessiv {
namespace {

using Mode = AccountScreenModel::Mode;
using Field = AccountScreenModel::Field;
using Request = AccountScreenModel::Request;

constexpr int kCardWidth = 460;
constexpr int kProfileWidth = 680;

// The page's icon tile: the symbol in the accent on mint, 44 × 44, corner
// radius 12. Decorative.
class AccountIconTile : public QWidget {
public:
    AccountIconTile(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) {
        setFixedSize(44, 44);
        setAccessibleName(QString());
    }

    void setSymbol(const QString& symbol) {
        // render() calls this on every pass, so an unchanged symbol returns before it costs a
        // repaint.
        if (symbol == m_symbol) return;
        m_symbol = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        TessivCard::paint(painter, QRectF(rect()), 12, theme.mint, std::nullopt);
        // The 19-pixel symbol is centred in the 44-pixel tile: (44 − 19) / 2 = 12.5 on each side.
        SymbolIcon::paint(painter, m_symbol, QRectF(12.5, 12.5, 19, 19), theme.accent);
    }

private:
    QString m_symbol;
};

// Labels start empty and get their text in render(), so a later pass can change the language
// without rebuilding them. The colour is passed as a palette member rather than a fixed value.
ThemedLabel* label(int size, QFont::Weight weight, PaletteColor color, QWidget* parent, bool wraps = false) {
    auto* result = new ThemedLabel(QString(), color, parent);
    result->setFont(systemFont(size, weight));
    result->setWordWrap(wraps);
    return result;
}

}  // namespace

// The signed-in e-mail: at most two lines, shortened in the middle, the
// whole address in its tooltip and accessible name.
class MiddleElidedLabel final : public ThemedLabel {
public:
    // Word wrap is off because refit() puts in the line breaks itself. The Ignored width policy
    // stops the text from asking for a width of its own; otherwise the text fitted to a width
    // would in turn influence that width.
    MiddleElidedLabel(PaletteColor color, QWidget* parent) : ThemedLabel(QString(), color, parent) {
        setWordWrap(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // The whole address is kept apart from the text on show, so each refit starts from the full
    // string and a wider label gets back the characters a narrow one had dropped.
    void setFullText(const QString& text) {
        if (text == m_full) return;
        m_full = text;
        setToolTip(text);
        setAccessibleName(text);
        refit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ThemedLabel::resizeEvent(event);
        refit();
    }

private:
    void refit() {
        // Broken where the elision measured the lines, since the label
        // itself breaks only between words.
        const QString shown = elidedMiddle(m_full, font(), contentsRect().width(), 2);
        QTextLayout layout(shown, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        // createLine() returns an invalid line once the text is used up, which ends the loop. The
        // width has to be set before textStart() and textLength() are read, because it decides how
        // many characters the line takes.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(contentsRect().width());
            lines << shown.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // Without a width there is nothing to break by, so the string stays in one piece until a
        // resize brings a real measure.
        const QString breakable = contentsRect().width() > 0 ? lines.join(u'\n') : shown;
        // This also runs from resizeEvent(), and setting a text can cause another layout pass;
        // skipping an equal text lets that settle.
        if (breakable != text()) setText(breakable);
    }

    // The unshortened address. text() may hold line breaks and a shortened middle, so it must not
    // be read back as the address.
    QString m_full;
};

namespace {

// A field label: read by nobody, since each input carries its own name.
ThemedLabel* fieldLabel(QWidget* parent) {
    auto* result = label(12, QFont::DemiBold, &ThemePalette::text, parent);
    result->setAccessibleName(QString());
    return result;
}

// The frame, the system focus ring and the background are switched off because each edit sits
// inside an AccountInputChrome, which render() tells whether its field is focused.
QLineEdit* lineEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setFont(systemFont(13, QFont::Normal));
    // Long passwords and pasted codes are kept whole.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    edit->setPalette(p);
    return edit;
}

// Makes a plain widget with a vertical layout and no margins. The widget owns the layout;
// layoutOut only lends the pointer for adding rows. The parent may be null, as in buildProfile(),
// if a layout adopts the widget later.
QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layoutOut = nullptr) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (layoutOut) *layoutOut = layout;
    return widget;
}

// QLineEdit::setText() moves the cursor to the end and clears the undo history. Typing goes to the
// model and can come back as a render, so writing an equal text again would throw the cursor out
// of the middle of a word.
template <typename T>
void setIfDifferent(QLineEdit* edit, const T& text) {
    if (edit->text() != text) edit->setText(text);
}

}  // namespace

AccountScreen::AccountScreen(Inputs inputs, Actions actions, LoginKeychain keychain, platform::UrlOpener& opener,
                             AccountScreenModel::SteadyNow now, QWidget* parent)
    : QWidget(parent),
      m_model(new AccountScreenModel(std::move(inputs), std::move(actions), std::move(keychain), std::move(now), this)),
      m_opener(opener) {
    // The default announcer sends an alert event for the message widget and leaves the text
    // argument unused. With no active window in the application it stays silent. It is set before
    // the signals are connected, so an announcement finds it in place.
    m_announcer = [](QWidget* message, const QString&) {
        if (!QApplication::activeWindow()) return;
        QAccessibleEvent event(message, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    };
    build();
    // The timer has to exist before the first render(), because renderCodeRow() asks whether it is
    // active and may start or stop it.
    m_countdown = new QTimer(this);
    m_countdown->setInterval(1000);
    connect(m_countdown, &QTimer::timeout, this, &AccountScreen::tick);
    connect(m_model, &AccountScreenModel::changed, this, &AccountScreen::render);
    connect(m_model, &AccountScreenModel::announcement, this, &AccountScreen::announce);
    render();
}

// The model is cut off first, so nothing disappear() changes can call render() on a screen that is
// being destroyed. The model itself is a child of this widget and still alive here, since children
// are deleted after this body. The alert is a child of the window, not of the screen, so it needs
// its own removal, and it is disconnected first so that its closing is not taken as an answer.
AccountScreen::~AccountScreen() {
    disconnect(m_model, nullptr, this, nullptr);
    if (m_saveAlert) {
        m_saveAlert->disconnect(this);
        m_saveAlert->deleteLater();
    }
    m_model->disappear();
}

// Reads the locale from the model on each call, so the next render after a change of locale
// translates the page anew.
QString AccountScreen::l(const QString& key) const { return L(key, m_model->inputs().locale); }

void AccountScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the page comes back into view, but appear() runs once for
    // the life of the screen. Its counterpart, disappear(), belongs to the destructor and not to
    // hiding.
    if (m_appeared) return;
    m_appeared = true;
    m_model->appear();
}

void AccountScreen::build() {
    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 8, 0, 8);
    page->setSpacing(0);

    m_profile = buildProfile();
    m_profile->setMaximumWidth(kProfileWidth);
    // The profile has the only stretch factor, so it grows first, up to its maximum of 680; the
    // spacer takes what is left and keeps the column at the leading edge.
    auto* leading = new QHBoxLayout;
    leading->addWidget(m_profile, 1);
    leading->addStretch(0);
    page->addLayout(leading);

    m_card = new TessivCard(18, std::nullopt, content);
    m_card->setMaximumWidth(kCardWidth);
    // The Maximum height policy holds the card to the height of its content; the stretch at the
    // end of the page takes the spare height instead.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(24, 24, 24, 24);

    m_restoring = new QWidget(m_card);
    auto* restoringRow = new QHBoxLayout(m_restoring);
    restoringRow->setContentsMargins(0, 0, 0, 0);
    restoringRow->setSpacing(10);
    auto* spinner = new ProgressSpinner(16, m_restoring);
    spinner->setAccessibleName(QString());
    restoringRow->addWidget(spinner);
    m_restoringText = label(14, QFont::Medium, &ThemePalette::text, m_restoring);
    restoringRow->addWidget(m_restoringText, 1);
    cardLayout->addWidget(m_restoring);

    m_web = buildWebRegistration();
    cardLayout->addWidget(m_web);
    m_form = buildForm();
    cardLayout->addWidget(m_form);

    // The card grows to its maximum of 460 and the two spacers share the rest. In a row 1000 wide
    // that leaves 540, so 270 on each side.
    auto* centred = new QHBoxLayout;
    centred->addStretch(0);
    centred->addWidget(m_card, 1);
    centred->addStretch(0);
    page->addLayout(centred);
    page->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(makeScrollArea(content, this));
}

// Returns the column and not the card, so showing or hiding m_profile covers the profile card and
// the plan card together. Card and column are made without a parent; the layouts they are added to
// adopt them.
QWidget* AccountScreen::buildProfile() {
    auto* card = new TessivCard(18, std::nullopt);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new AccountIconTile(QStringLiteral("person.crop.circle"), card), 0, Qt::AlignTop);
    QVBoxLayout* texts = nullptr;
    auto* textColumn = column(card, 5, &texts);
    m_profileTitle = label(12, QFont::DemiBold, &ThemePalette::secondary, textColumn);
    m_profileEmail = new MiddleElidedLabel(&ThemePalette::text, textColumn);
    m_profileEmail->setFont(systemFont(17, QFont::DemiBold));
    texts->addWidget(m_profileTitle);
    texts->addWidget(m_profileEmail);
    row->addWidget(textColumn, 1);
    m_signOut = new TessivButton(QString(), TessivButtonStyle{false}, card);
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_model->signOut(); });
    row->addWidget(m_signOut, 0, Qt::AlignTop);
    layout->addLayout(row);
    m_profileMessage = new AccountFeedbackMessage(card);
    m_profileNotice = new AccountFeedbackMessage(card);
    layout->addWidget(m_profileMessage);
    layout->addWidget(m_profileNotice);
    // The plan card stacks under the profile card.
    QVBoxLayout* stack = nullptr;
    auto* profileColumn = column(nullptr, 16, &stack);
    stack->addWidget(card);
    m_planCard = new AccountPlanCardView(profileColumn);
    connect(m_planCard, &AccountPlanCardView::purchaseRequested, this, [this] { m_model->openPlans(); });
    stack->addWidget(m_planCard);
    stack->addStretch(1);
    return profileColumn;
}

QWidget* AccountScreen::buildWebRegistration() {
    QVBoxLayout* layout = nullptr;
    auto* panel = column(m_card, 18, &layout);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(new AccountIconTile(QStringLiteral("person.crop.circle.badge.plus"), panel), 0, Qt::AlignTop);
    QVBoxLayout* texts = nullptr;
    auto* textColumn = column(panel, 5, &texts);
    m_webTitle = label(23, QFont::DemiBold, &ThemePalette::text, textColumn, true);
    m_webDetail = label(13, QFont::Normal, &ThemePalette::secondary, textColumn, true);
    texts->addWidget(m_webTitle);
    texts->addWidget(m_webDetail);
    heading->addWidget(textColumn, 1);
    layout->addLayout(heading);
    m_webRegister = new TessivButton(QString(), TessivButtonStyle{true}, panel);
    connect(m_webRegister, &QPushButton::clicked, this, [this] {
        // The website as configured, nothing added.
        if (m_model->inputs().websiteURL) m_opener.open(*m_model->inputs().websiteURL);
    });
    layout->addWidget(m_webRegister);
    m_webBack = new TextLinkButton(QString(), QString(), {}, panel);
    connect(m_webBack, &QAbstractButton::clicked, this, [this] {
        // The mode changes first because the e-mail field is hidden until the form replaces this
        // panel, and syncFocus() passes over a hidden field.
        m_model->changeMode(Mode::signIn);
        m_model->setFocus(Field::email);
    });
    layout->addWidget(m_webBack, 0, Qt::AlignHCenter);
    return panel;
}

// Builds the fields for all modes at once; render() then shows, hides and reorders the groups. The
// variable group is reused, and each column() call points it at the layout of the group being
// filled, so rows must be added before the next call.
QWidget* AccountScreen::buildForm() {
    QVBoxLayout* layout = nullptr;
    auto* form = column(m_card, 20, &layout);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    m_headingIcon = new AccountIconTile(QStringLiteral("person.crop.circle"), form);
    heading->addWidget(m_headingIcon, 0, Qt::AlignTop);
    QVBoxLayout* texts = nullptr;
    auto* textColumn = column(form, 5, &texts);
    m_title = label(23, QFont::DemiBold, &ThemePalette::text, textColumn, true);
    m_detail = label(13, QFont::Normal, &ThemePalette::secondary, textColumn, true);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    heading->addWidget(textColumn, 1);
    layout->addLayout(heading);

    // This layout is kept as a member because render() moves the code group above or below the
    // password group in it.
    auto* inputs = column(form, 13, &m_inputs);
    layout->addWidget(inputs);

    // E-mail.
    QVBoxLayout* group = nullptr;
    auto* emailGroup = column(inputs, 7, &group);
    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(8);
    m_emailLabel = fieldLabel(emailGroup);
    labelRow->addWidget(m_emailLabel);
    labelRow->addStretch(1);
    m_fill = new TextLinkButton(QString(), QStringLiteral("key"), {}, emailGroup);
    connect(m_fill, &QAbstractButton::clicked, this, [this] {
        // Without a login origin there is nothing to look a login up by, and the click has no
        // effect.
        if (const auto origin = m_model->loginOrigin()) m_model->fillLogin(*origin);
    });
    labelRow->addWidget(m_fill);
    group->addLayout(labelRow);
    m_email = lineEdit(emailGroup);
    m_email->setPlaceholderText(QStringLiteral("name@example.com"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_emailChrome = new AccountInputChrome(QStringLiteral("envelope"), m_email, emailGroup);
    m_emailChrome->addContent(m_email, 1);
    group->addWidget(m_emailChrome);
    m_inputs->addWidget(emailGroup);

    // Password.
    m_passwordGroup = column(inputs, 7, &group);
    labelRow = new QHBoxLayout;
    m_passwordLabel = fieldLabel(m_passwordGroup);
    labelRow->addWidget(m_passwordLabel);
    labelRow->addStretch(1);
    m_forgot = new TextLinkButton(QString(), QString(), {}, m_passwordGroup);
    connect(m_forgot, &QAbstractButton::clicked, this, [this] {
        m_model->changeMode(Mode::reset);
        // The link goes with the sign-in; the reset starts at its address.
        m_model->setFocus(Field::email);
    });
    labelRow->addWidget(m_forgot);
    group->addLayout(labelRow);
    m_password = lineEdit(m_passwordGroup);
    m_password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_passwordChrome = new AccountInputChrome(QStringLiteral("lock"), m_password, m_passwordGroup);
    m_passwordChrome->addContent(m_password, 1);
    m_eye = new TextLinkButton(QString(), QStringLiteral("eye"), {}, m_passwordChrome);
    m_eye->setFrame(QSize(34, 36));
    connect(m_eye, &QAbstractButton::clicked, this, [this] { m_model->toggleShowsPassword(); });
    m_passwordChrome->addContent(m_eye);
    group->addWidget(m_passwordChrome);
    m_inputs->addWidget(m_passwordGroup);

    // Verification code.
    m_codeGroup = column(inputs, 7, &group);
    m_codeLabel = fieldLabel(m_codeGroup);
    group->addWidget(m_codeLabel);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(9);
    m_code = lineEdit(m_codeGroup);
    m_code->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_codeChrome = new AccountInputChrome(QStringLiteral("number"), m_code, m_codeGroup);
    m_codeChrome->addContent(m_code, 1);
    codeRow->addWidget(m_codeChrome, 1);
    m_sendCode = new TessivButton(QString(), TessivButtonStyle{false}, m_codeGroup);
    connect(m_sendCode, &QPushButton::clicked, this, [this] { m_model->requestCode(); });
    // The spinner is a child of the button but in no layout, so renderCodeRow() has to place it by
    // hand whenever it is shown.
    m_codeSpinner = new ProgressSpinner(16, m_sendCode);
    codeRow->addWidget(m_sendCode);
    m_websiteLink = new TessivButton(QString(), TessivButtonStyle{false}, m_codeGroup);
    connect(m_websiteLink, &QPushButton::clicked, this, [this] {
        if (m_model->inputs().websiteURL) m_opener.open(*m_model->inputs().websiteURL);
    });
    codeRow->addWidget(m_websiteLink);
    group->addLayout(codeRow);
    m_captchaHint = label(12, QFont::Normal, &ThemePalette::secondary, m_codeGroup, true);
    group->addWidget(m_captchaHint);
    m_inputs->addWidget(m_codeGroup);

    // Invite code.
    m_inviteGroup = column(inputs, 7, &group);
    m_inviteLabel = fieldLabel(m_inviteGroup);
    group->addWidget(m_inviteLabel);
    m_invite = lineEdit(m_inviteGroup);
    m_inviteChrome = new AccountInputChrome(QStringLiteral("ticket"), m_invite, m_inviteGroup);
    m_inviteChrome->addContent(m_invite, 1);
    group->addWidget(m_inviteChrome);
    m_inputs->addWidget(m_inviteGroup);

    m_message = new AccountFeedbackMessage(form);
    layout->addWidget(m_message);
    m_notice = new AccountFeedbackMessage(form);
    layout->addWidget(m_notice);
    m_retry = new TessivButton(QString(), TessivButtonStyle{false}, form);
    connect(m_retry, &QPushButton::clicked, this, [this] { m_model->retrySession(); });
    layout->addWidget(m_retry, 0, Qt::AlignLeft);

    m_submit = new TessivButton(QString(), TessivButtonStyle{true}, form);
    connect(m_submit, &QPushButton::clicked, this, [this] { m_model->submit(); });
    // Also outside any layout: render() works out its place from the width of the button's text.
    m_submitSpinner = new ProgressSpinner(16, m_submit);
    m_submitSpinner->setAccessibleName(QString());
    layout->addWidget(m_submit);

    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(6);
    switchRow->addStretch(1);
    m_prompt = label(12, QFont::Normal, &ThemePalette::secondary, form);
    switchRow->addWidget(m_prompt);
    m_switchMode = new TextLinkButton(QString(), QString(), {}, form);
    connect(m_switchMode, &QAbstractButton::clicked, this, [this] {
        // Sign-in leads to registration; registration and reset both lead back to sign-in.
        m_model->changeMode(m_model->state().mode == Mode::signIn ? Mode::registration : Mode::signIn);
        // The link goes with the form it was under; the next form starts at
        // its first field.
        m_model->setFocus(Field::email);
    });
    switchRow->addWidget(m_switchMode);
    switchRow->addStretch(1);
    layout->addLayout(switchRow);

    const std::pair<QLineEdit*, Field> edits[] = {
        {m_email, Field::email}, {m_password, Field::password}, {m_code, Field::code}, {m_invite, Field::invite}};
    for (const auto& [edit, field] : edits) {
        edit->installEventFilter(this);
        // textEdited fires for the user's edits and not for setText(), so the values render()
        // writes do not come back to the model as input. The init-capture copies the field because
        // a structured binding cannot be captured by its plain name before C++20.
        connect(edit, &QLineEdit::textEdited, this, [this, field = field](const QString& text) {
            switch (field) {
                case Field::email:
                    m_model->setEmail(text);
                    break;
                case Field::password:
                    m_model->setPassword(text);
                    break;
                case Field::code:
                    m_model->setCode(text);
                    break;
                case Field::invite:
                    m_model->setInvite(text);
                    break;
            }
        });
        connect(edit, &QLineEdit::returnPressed, this, [this, field = field] { m_model->returnPressed(field); });
    }
    return form;
}

// Reports focus changes in the four edits to the model and passes the event on, so the edits still
// handle it themselves. Tabbing from e-mail to password shows the path: the e-mail's FocusOut
// finds the password already focused and reports that, then the password's FocusIn reports the
// same field. If the focus leaves for some other control, the model is given no field.
bool AccountScreen::eventFilter(QObject* watched, QEvent* event) {
    // Focus changes made during a render are left out. They already follow the model, and
    // reporting them could start another render inside the running one.
    if (!m_rendering && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const std::pair<QObject*, Field> edits[] = {
            {m_email, Field::email}, {m_password, Field::password}, {m_code, Field::code}, {m_invite, Field::invite}};
        // A field losing the focus to another one hears of it before the
        // other does, with the focus already moved: the model follows where
        // the focus is now, so the render does not take it back from there.
        const QWidget* focused = QApplication::focusWidget();
        std::optional<Field> now;
        for (const auto& [edit, field] : edits) {
            if (edit == focused) now = field;
        }
        for (const auto& [edit, field] : edits) {
            if (edit != watched) continue;
            // A FocusOut counts only while the model still names the field being left; if the
            // model has already moved on, a late event must not overwrite its newer choice.
            if (event->type() == QEvent::FocusIn) {
                m_model->setFocus(field);
            } else if (m_model->state().focus == field) {
                m_model->setFocus(now);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QLineEdit* AccountScreen::field(Field which) const {
    switch (which) {
        case Field::email:
            return m_email;
        case Field::password:
            return m_password;
        case Field::code:
            return m_code;
        case Field::invite:
            return m_invite;
    }
    return nullptr;
}

AccountInputChrome* AccountScreen::chrome(Field which) const {
    switch (which) {
        case Field::email:
            return m_emailChrome;
        case Field::password:
            return m_passwordChrome;
        case Field::code:
            return m_codeChrome;
        case Field::invite:
            return m_inviteChrome;
    }
    return nullptr;
}

// Null while no save alert is open.
TessivAlert* AccountScreen::saveAlert() const { return m_saveAlert.data(); }

QString AccountScreen::title() const { return m_title->text(); }

// isVisibleTo(this) looks at the hidden state of the widget and its ancestors up to this screen,
// so the answer holds even when the window is not on show. It also means that m_message counts as
// hidden whenever its card is, and a signed-in page without feedback gives an empty string.
QString AccountScreen::messageText() const {
    if (m_profile->isVisibleTo(this) && m_profileMessage->isVisibleTo(this)) return m_profileMessage->text();
    return m_message->isVisibleTo(this) ? m_message->text() : QString();
}

// The restoring row and the browser panel are inside the card, so neither counts as visible while
// the profile has replaced it. The form is what remains when the other three are ruled out.
QString AccountScreen::shownGroup() const {
    if (m_profile->isVisibleTo(this)) return QStringLiteral("profile");
    if (m_restoring->isVisibleTo(this)) return QStringLiteral("restoring");
    if (m_web->isVisibleTo(this)) return QStringLiteral("browser");
    return QStringLiteral("form");
}

// Brings the whole page in line with the model and may run at any time after build(). The order
// matters in three places: the new group is shown before the old one is hidden, the focus is
// synced after visibility and enabled states are set, and the save alert comes last.
void AccountScreen::render() {
    m_rendering = true;
    const AccountScreenModel::Inputs& in = m_model->inputs();
    const AccountScreenModel::State& s = m_model->state();
    const auto& locale = in.locale;
    const bool busy = s.request.has_value();

    const bool signedIn = in.sessionEmail.has_value();
    // The group that goes takes the focus with it: it moves to the group
    // that comes, not on to the window's next control.
    QWidget* focused = window()->focusWidget();
    // The focus is looked up before any visibility changes, since hiding a group would already
    // have moved it. The window's focus widget is used because it is remembered even while another
    // window is active.
    const bool focusInProfile = focused != nullptr && (focused == m_profile || m_profile->isAncestorOf(focused));
    const bool focusInCard = focused != nullptr && (focused == m_card || m_card->isAncestorOf(focused));
    QWidget* coming = signedIn ? m_profile : m_card;
    QWidget* going = signedIn ? m_card : m_profile;
    // The coming group is shown first because a hidden control cannot take the focus. Hiding the
    // other one first would let Qt hand the focus to whatever comes next in the window.
    coming->setVisible(true);
    // Its first control, now or once the group's request lets one take it.
    if (signedIn ? focusInCard : focusInProfile) FocusKeeper::focusFirstControl(*coming);
    going->setVisible(false);
    if (signedIn) {
        m_profileTitle->setText(in.isPreview
                                    ? localized(QStringLiteral("示例登录邮箱"), QStringLiteral("Demo account email"), locale)
                                    : l(QStringLiteral("当前登录邮箱")));
        m_profileEmail->setFullText(*in.sessionEmail);
        const auto plan = m_model->planCard();
        m_planCard->setVisible(plan.has_value());
        if (plan) m_planCard->setCard(*plan);
        m_signOut->setText(l(QStringLiteral("退出登录")));
        m_signOut->setEnabled(!busy);
        m_profileMessage->setVisible(s.feedback.has_value());
        if (s.feedback) m_profileMessage->setMessage(s.feedback->text, s.feedback->isError);
        m_profileNotice->setVisible(in.sessionNotice.has_value());
        if (in.sessionNotice) m_profileNotice->setMessage(AccountSessionManager::text(*in.sessionNotice, locale), true);
    }

    const bool web = account::showsWebRegistration(s.mode, s.panelRequirements, in.websiteURL);
    // Restoring takes precedence over the other two, and web decides between them, so one and only
    // one of the three is set visible in the card.
    m_restoring->setVisible(in.isRestoringSession);
    m_web->setVisible(!in.isRestoringSession && web);
    m_form->setVisible(!in.isRestoringSession && !web);
    m_restoringText->setText(l(QStringLiteral("正在验证上次登录…")));

    m_webTitle->setText(account::title(Mode::registration, in.displayName, locale));
    m_webDetail->setText(l(QStringLiteral("请在浏览器中完成人机验证和注册。")));
    m_webRegister->setText(l(QStringLiteral("在浏览器中注册")) + QStringLiteral("  \u2197"));
    // Set apart from the text so that the arrow is not part of the name given to screen readers.
    m_webRegister->setAccessibleName(l(QStringLiteral("在浏览器中注册")));
    m_webBack->setText(l(QStringLiteral("返回登录")));

    // The form's own request keeps the focus of the control that sent it
    // (FocusKeeper) until it ends and the model says where it goes.
    m_form->setEnabled(!busy);
    // The tile's class is local to this source file. The cast holds because buildForm() is the one
    // place that assigns the pointer, and it assigns an AccountIconTile.
    static_cast<AccountIconTile*>(m_headingIcon)
        ->setSymbol(s.mode == Mode::reset ? QStringLiteral("key") : QStringLiteral("person.crop.circle"));
    m_title->setText(account::title(s.mode, in.displayName, locale));
    m_detail->setText(account::detail(s.mode, in.isPreview, locale));

    m_emailLabel->setText(l(QStringLiteral("邮箱")));
    m_email->setAccessibleName(l(QStringLiteral("邮箱")));
    m_fill->setText(l(QStringLiteral("从钥匙环填充")));
    m_fill->setVisible(m_model->showsFillAction());
    setIfDifferent(m_email, s.email);

    m_passwordLabel->setText(account::passwordLabel(s.mode, locale));
    m_password->setAccessibleName(account::passwordLabel(s.mode, locale));
    m_password->setPlaceholderText(account::passwordPlaceholder(s.mode, locale));
    m_password->setEchoMode(s.showsPassword ? QLineEdit::Normal : QLineEdit::Password);
    setIfDifferent(m_password, s.password);
    m_forgot->setText(l(QStringLiteral("忘记密码？")));
    m_forgot->setVisible(s.mode == Mode::signIn);
    m_eye->setSymbol(s.showsPassword ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
    const QString eyeText = l(s.showsPassword ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
    m_eye->setAccessibleName(eyeText);
    m_eye->setToolTip(eyeText);

    m_codeGroup->setVisible(account::showsCodeRow(s.mode, s.panelRequirements));
    m_codeLabel->setText(account::codeLabel(s.mode, s.panelRequirements, locale));
    m_code->setPlaceholderText(l(QStringLiteral("输入验证码")));
    m_code->setAccessibleName(l(QStringLiteral("邮箱验证码")));
    setIfDifferent(m_code, s.code);
    renderCodeRow();

    m_inviteGroup->setVisible(s.mode == Mode::registration);
    m_inviteLabel->setText(l(QStringLiteral("邀请码")));
    m_invite->setPlaceholderText(account::invitePlaceholder(s.panelRequirements, locale));
    m_invite->setAccessibleName(l(QStringLiteral("邀请码")));
    m_invite->setAccessibleDescription(account::invitePlaceholder(s.panelRequirements, locale));
    setIfDifferent(m_invite, s.invite);

    // Reset asks for the code before the new password.
    const int passwordIndex = m_inputs->indexOf(m_passwordGroup);
    const int codeIndex = m_inputs->indexOf(m_codeGroup);
    // Moves the code group only when its place does not match the mode. The groups start as e-mail
    // 0, password 1, code 2, invite 3. On entering reset, true differs from 2 < 1, so the code
    // goes in at 1 and pushes the password to 2. On leaving reset, false differs from 1 < 2, so it
    // moves back.
    if ((s.mode == Mode::reset) != (codeIndex < passwordIndex)) {
        m_inputs->removeWidget(m_codeGroup);
        // Going back, the password's index is read again after the removal: taking out the code at
        // 1 drops the password from 2 to 1, and the code belongs at 1 + 1 = 2. The index read
        // earlier would be one too high.
        m_inputs->insertWidget(s.mode == Mode::reset ? passwordIndex : m_inputs->indexOf(m_passwordGroup) + 1,
                               m_codeGroup);
    }
    // Tab reads the form as it stands: each field after the link on its
    // label's line (the forgotten password above the password), with its
    // buttons; then the actions under the fields.
    const QList<QWidget*> password{m_forgot, m_password, m_eye};
    const QList<QWidget*> code{m_code, m_sendCode, m_websiteLink};
    chainTabStops(QList<QWidget*>{m_email} + (s.mode == Mode::reset ? code + password : password + code) +
                  QList<QWidget*>{m_invite, m_fill, m_retry, m_submit, m_switchMode});

    // Feedback is written here even when signed in; the hidden card keeps it out of sight, and the
    // profile shows its own copy.
    m_message->setVisible(s.feedback.has_value());
    if (s.feedback) m_message->setMessage(s.feedback->text, s.feedback->isError);
    const bool showsNotice = s.mode == Mode::signIn && in.sessionNotice.has_value();
    m_notice->setVisible(showsNotice);
    if (showsNotice) m_notice->setMessage(AccountSessionManager::text(*in.sessionNotice, locale), true);
    // showsNotice has to be tested first, since the notice may only be dereferenced when there is
    // one.
    m_retry->setVisible(showsNotice && *in.sessionNotice == AccountSessionManager::Notice::restoreFailed);
    m_retry->setText(l(QStringLiteral("重试验证登录")));

    // An empty request compares unequal to any value, so no separate test for an idle model is
    // needed.
    const bool submitting = s.request == Request::submit;
    m_submit->setText(submitting ? l(QStringLiteral("正在处理…")) : account::submitTitle(s.mode, locale));
    m_submitSpinner->setVisible(submitting);
    if (submitting) {
        // Puts the spinner to the left of the centred text: 16 for its own width and 8 for the
        // gap. For a button 200 × 40 with a text 80 wide, the text starts at 60 and the spinner
        // goes to x = 36, y = 12.
        const int textWidth = m_submit->fontMetrics().horizontalAdvance(m_submit->text());
        m_submitSpinner->move((m_submit->width() - textWidth) / 2 - 8 - 16, (m_submit->height() - 16) / 2);
    }

    m_prompt->setVisible(s.mode == Mode::signIn);
    m_prompt->setText(account::signUpPrompt(in.displayName, locale));
    m_switchMode->setText(s.mode == Mode::signIn ? l(QStringLiteral("立即注册")) : l(QStringLiteral("返回登录")));

    const std::pair<AccountInputChrome*, Field> chromes[] = {{m_emailChrome, Field::email},
                                                             {m_passwordChrome, Field::password},
                                                             {m_codeChrome, Field::code},
                                                             {m_inviteChrome, Field::invite}};
    for (const auto& [frame, which] : chromes) frame->setFocused(s.focus == which);
    // Runs after the groups are shown and the form is enabled or disabled, because syncFocus()
    // passes over fields that are hidden or disabled at that moment.
    syncFocus();
    m_rendering = false;
    // The flag is down by now, so focus changes that come with the alert reach the model like the
    // user's own.
    presentSaveAlert();
}

// Kept apart from render() so that tick() can refresh the countdown without touching the rest of
// the page. Both callers set m_rendering around it.
void AccountScreen::renderCodeRow() {
    const AccountScreenModel::Inputs& in = m_model->inputs();
    const AccountScreenModel::State& s = m_model->state();
    const bool blocked = account::captchaBlocksCodeMail(s.mode, s.panelRequirements);
    // The link takes the place of the send button only when a website is configured; without one
    // the send button stays in the row next to the hint.
    const bool linksOut = blocked && in.websiteURL.has_value();
    m_captchaHint->setVisible(blocked);
    m_captchaHint->setText(l(QStringLiteral("请在账户网站完成人机验证并发送验证码。")));
    m_websiteLink->setVisible(linksOut);
    m_websiteLink->setText(l(QStringLiteral("前往账户网站")));
    m_sendCode->setVisible(!linksOut);
    const qint64 left = m_model->secondsLeft();
    const bool sending = s.request == Request::code;
    m_codeSpinner->setVisible(sending);
    if (sending) {
        // The empty text makes room for the spinner in the middle of the button, so the accessible
        // name has to say what is going on. In a button 120 × 36 the spinner goes to x = 52, y =
        // 10.
        m_sendCode->setText(QString());
        m_sendCode->setAccessibleName(l(QStringLiteral("正在发送验证码")));
        m_codeSpinner->move((m_sendCode->width() - 16) / 2, (m_sendCode->height() - 16) / 2);
    } else {
        m_sendCode->setText(left > 0 ? account::countdownText(left, in.locale) : l(QStringLiteral("发送验证码")));
        m_sendCode->setAccessibleName(m_sendCode->text());
    }
    // Wide enough for the longest label, so the row does not jump each second.
    const QFontMetrics metrics(m_sendCode->font());
    // Measures fixed texts and not the one on show, so the width stays the same while the number
    // changes. If the countdown text at 60 is 90 wide and the resting label 70, the minimum is 90
    // + 30 = 120.
    const int widest = std::max({metrics.horizontalAdvance(account::countdownText(60, in.locale)),
                                 metrics.horizontalAdvance(l(QStringLiteral("发送验证码")))});
    m_sendCode->setMinimumWidth(widest + 30);
    // Covers the countdown alone. During a request the whole form is disabled, and Qt keeps a
    // child of a disabled parent disabled whatever is set here.
    m_sendCode->setEnabled(left <= 0);
    // The timer runs only while a countdown is on view. It is started only when idle, because
    // start() on a running QTimer begins its second again, and renders caused by typing would then
    // keep putting off the next tick.
    const bool counting = left > 0 && m_codeGroup->isVisibleTo(this) && !linksOut;
    if (counting && !m_countdown->isActive()) m_countdown->start();
    if (!counting && m_countdown->isActive()) m_countdown->stop();
}

// Redraws the row from the model's remaining seconds and counts nothing itself, so a late tick
// does not make the number drift. The flag keeps focus shifts caused by the row's changes away
// from the model.
void AccountScreen::tick() {
    m_rendering = true;
    renderCodeRow();
    m_rendering = false;
}

void AccountScreen::syncFocus() {
    const auto focus = m_model->state().focus;
    QWidget* target = focus ? field(*focus) : nullptr;
    if (target) {
        // A field that cannot take the focus yet is left alone, and the model keeps its wish: when
        // a request ends and the form is enabled again, the next render tries once more.
        if (!target->hasFocus() && target->isVisibleTo(this) && target->isEnabled()) target->setFocus(Qt::OtherFocusReason);
        return;
    }
    // With no field named by the model, only the four edits give up the focus; a focused button
    // keeps it.
    for (QLineEdit* edit : {m_email, m_password, m_code, m_invite}) {
        if (edit->hasFocus()) edit->clearFocus();
    }
}

// Called at the end of each render, so it has to be repeatable. An offer without an alert opens
// one, an offer with an alert open changes nothing, and an alert whose offer is gone is closed. In
// that last case it is disconnected before close(), or the finished handler would dismiss an offer
// that no longer exists.
void AccountScreen::presentSaveAlert() {
    const auto& offer = m_model->state().saveOffer;
    if (!offer) {
        if (m_saveAlert) {
            // Withdrawn (the panel moved): close without answering.
            m_saveAlert->disconnect(this);
            m_saveAlert->close();
            m_saveAlert->deleteLater();
            m_saveAlert = nullptr;
        }
        return;
    }
    if (m_saveAlert) return;
    auto* box = new TessivAlert(l(QStringLiteral("将登录信息保存到钥匙环？")),
                                l(QStringLiteral("将此邮箱和密码保存在这台电脑的钥匙环中，下次登录时可一键填充。")),
                                window());
    m_saveAlert = box;
    // Blocks the window this page belongs to and leaves the application's other windows usable.
    box->setWindowModality(Qt::WindowModal);
    TessivButton* save = box->addButton(l(QStringLiteral("保存到钥匙环")), TessivAlert::Role::normal);
    box->addButton(l(QStringLiteral("暂不保存")), TessivAlert::Role::cancel);
    box->setDefaultButton(save);
    // A copy, because offer refers to the model's state, which may change while the alert is open.
    // What gets saved is the login the user was asked about.
    const AccountScreenModel::SaveOffer shown = *offer;
    connect(box, &QDialog::finished, this, [this, box, save, shown] {
        const bool saving = box->clickedButton() == save;
        // Cleared before the model is told, since its answer may cause a render: with the old
        // pointer still set, a new offer would not be shown. The alert is deleted later because
        // this handler runs inside its own signal.
        m_saveAlert = nullptr;
        box->deleteLater();
        // Any other close (Escape, the window's close) declines.
        if (saving) {
            m_model->saveLogin(shown);
        } else {
            m_model->dismissSaveOffer();
        }
    });
    SheetFrame::open(box);
}

void AccountScreen::announce(const QString& text) {
    // An empty announcer turns announcements off.
    if (m_announcer) m_announcer(m_message, text);
}

}  // namespace tessiv
