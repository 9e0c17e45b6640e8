/*
 * Shows the invitation page for an account session and keeps it in step with an InvitePageModel.
 * readSettings() hands the model the client, the loading flag and the session; the model's changed
 * signal leads to sync(), which rebuilds the content only when the page state or snapshot serial
 * differs, then runs m_syncResult, if set, to adjust the buttons in place. buildResult() lays out
 * statistics, actions, codes and records and installs that function. Each sync ends in
 * syncSheet(), which opens or closes the commission sheet to match the model's current
 * presentation.
 */
#include "screens/invite/InviteFriendsScreen.h"

#include "async/TaskHandle.h"
#include "clipboard/Clipboard.h"
#include "panel/PanelSettings.h"
#include "screens/invite/CommissionActionSheet.h"
#include "screens/invite/CommissionDetailsSection.h"
#include "screens/invite/CommissionMoney.h"
#include "screens/invite/InviteCodeList.h"
#include "screens/store/CommerceMessage.h"
#include "service/PanelError.h"
#include "ui/LocaleFormat.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/OperationFeedbackPresenter.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessiv {

namespace {

using Request = InvitePageModel::Request;

constexpr int kPageMargin = 24;

// A thin line in the palette's stroke colour; decoration only.
class Rule final : public QWidget {
public:
    Rule(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
        setProperty(kDecorationProperty, true);
        if (orientation == Qt::Vertical) {
            setFixedWidth(1);
        } else {
            setFixedHeight(1);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeContext::palette(this).stroke);
    }
};

// One line of text that shrinks down to 60 % of its font before it is cut.
class ShrinkingLabel final : public ThemedLabel {
public:
    // The height is fixed from the full-size font, so shrinking the text later leaves the row as
    // tall as before. The Ignored width policy keeps a long amount from widening its cell, which
    // is why resizeEvent() can meet a width smaller than the text.
    ShrinkingLabel(const QString& text, PaletteColor color, int pixelSize, QWidget* parent)
        : ThemedLabel(text, color, parent), m_pixelSize(pixelSize) {
        setTextFormat(Qt::PlainText);
        setFont(systemFont(pixelSize, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(0);
        setFixedHeight(QFontMetrics(font()).height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ThemedLabel::resizeEvent(event);
        // Starts from the full size each time, not from the current font, so the text grows back
        // when the cell widens. At 22 pixels, a text 200 wide in a cell of 150 gets 22 * 150 / 200
        // = 16; the floor is int(13.2) = 13, below which it is cut.
        QFont fitted = systemFont(m_pixelSize, QFont::DemiBold);
        const int natural = QFontMetrics(fitted).horizontalAdvance(text());
        if (natural > width() && natural > 0) {
            fitted.setPixelSize(std::max(int(m_pixelSize * 0.6), m_pixelSize * width() / natural));
        }
        if (fitted != font()) setFont(fitted);
    }

private:
    int m_pixelSize;
};

// The code card's tile: the ticket symbol on the soft mint square.
class TicketTile final : public QWidget {
public:
    explicit TicketTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(40, 40);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.mint);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        SymbolIcon::paint(painter, QStringLiteral("ticket"), QRectF(rect()).adjusted(10, 10, -10, -10), theme.accent);
    }
};

// The accessible name is set once from the title; code that relabels a button later must set both,
// as m_syncResult does for the generate button.
TessivButton* makeButton(const QString& title, bool primary, const QString& symbol, QWidget* parent) {
    auto* button = new TessivButton(title, TessivButtonStyle{primary}, parent);
    button->setAccessibleName(title);
    if (!symbol.isEmpty()) button->setSymbol(symbol);
    return button;
}

// Centres the button between two equal stretches. The layout makes the button a child of the row,
// so it may arrive without a parent; the row itself has none yet and must be adopted by whoever
// receives it.
QWidget* buttonRow(QWidget* button) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

}  // namespace

// The locale is copied for the page and moved into the model, and members are initialised in
// declaration order, so m_locale has to be declared before m_model. The settings are held by
// reference and must outlive the page. A null clipboard selects the shared system one.
InviteFriendsScreen::InviteFriendsScreen(PanelSettings& settings, std::optional<AccountSession> session,
                                         std::function<void()> openAccount, platform::Clipboard* clipboard,
                                         std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_session(std::move(session)),
      m_openAccount(std::move(openAccount)),
      m_locale(locale),
      m_model(new InvitePageModel(clipboard ? *clipboard : platform::SystemClipboard::shared(), std::move(locale),
                                  this)) {
    setObjectName(QStringLiteral("inviteFriendsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget;
    m_column = new QVBoxLayout(page);
    m_column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    m_column->setSpacing(0);
    m_column->addStretch(1);
    m_scroll = makeScrollArea(page, this);
    outer->addWidget(m_scroll);
    m_presenter = new OperationFeedbackPresenter(this, &m_model->feedback());

    connect(m_model, &InvitePageModel::changed, this, &InviteFriendsScreen::sync);
    connect(&m_settings, &PanelSettings::remoteConfigurationChanged, this, &InviteFriendsScreen::readSettings);
    connect(&m_settings, &PanelSettings::remoteStatusChanged, this, &InviteFriendsScreen::readSettings);
    // Comes after the connections, so a change the model signals for these first inputs already
    // reaches sync().
    readSettings();
}

InviteFriendsScreen::~InviteFriendsScreen() {
    // A sheet still open goes with the page; its end still counts, but the
    // page draws nothing more.
    disconnect(m_model, nullptr, this, nullptr);
    // done() emits finished at once, so the handler from syncSheet() runs now, while the model, a
    // child object, still exists. Left to the QWidget destructor, the sheet would be destroyed as
    // a plain child without that signal.
    if (m_sheet) m_sheet->done(QDialog::Rejected);
}

void InviteFriendsScreen::setSession(std::optional<AccountSession> session) {
    m_session = std::move(session);
    readSettings();
}

void InviteFriendsScreen::readSettings() {
    m_model->setInputs({m_settings.client(),
                        m_settings.remoteStatus().kind() == RemoteConfigurationStatus::Case::loading, m_session});
}

void InviteFriendsScreen::sync() {
    const InvitePageModel::Snapshot* shown = m_model->shownSnapshot();
    // The serial tells one load from the next while the state stays result: going from serial 4 to
    // 5 rebuilds the page, whereas a change with equal state and serial keeps the widgets, and
    // with them the cards already built. Zero is used when there is no snapshot.
    const ContentKey key{m_model->state(), shown ? shown->serial : 0};
    if (key != m_contentKey) {
        m_contentKey = key;
        // The function holds plain pointers into the old content, so it is dropped before that
        // content goes. buildResult() sets a new one for a successful load; other content leaves
        // it empty.
        m_syncResult = nullptr;
        // Deferred because the change may come from a click on a button inside this content, whose
        // signal is still being delivered.
        if (m_content) m_content->deleteLater();
        m_content = buildContent();
        m_column->insertWidget(0, m_content);
    }
    if (m_syncResult) m_syncResult();
    syncSheet();
}

QWidget* InviteFriendsScreen::buildContent() {
    const auto loadingCard = [this] {
        return new PageLoadingCard(m_model->text(u"正在加载邀请信息…", u"Loading invitation details…"));
    };
    switch (m_model->state()) {
    case InvitePageModel::PageState::configurationLoading:
    case InvitePageModel::PageState::loading:
        return loadingCard();
    case InvitePageModel::PageState::unavailable:
        return new CommerceMessage(
            QStringLiteral("exclamationmark.circle"), m_model->text(u"邀请服务暂不可用", u"Invitations unavailable"),
            QString(), [this] {
                auto* retry = makeButton(m_model->text(u"重试", u"Try Again"), true, {}, nullptr);
                // The task captures the settings object alone, as the page may replace this button
                // while the refresh runs. No outcome is handled here; changes come back through
                // the settings signals connected in the constructor.
                connect(retry, &QPushButton::clicked, this, [settings = &m_settings] {
                    platform::TaskHandle::start([settings](std::stop_token) -> QCoro::Task<void> {
                        auto refresh = settings->refreshRemoteConfiguration();
                        co_await std::move(refresh);
                    });
                });
                return buttonRow(retry);
            });
    case InvitePageModel::PageState::signedOut:
        return new CommerceMessage(
            QStringLiteral("person.crop.circle"), m_model->text(u"登录后邀请好友", u"Sign in to invite friends"),
            m_model->text(u"登录后即可查看邀请统计和分享邀请码。",
                          u"Sign in to see your invitation statistics and share invite codes."),
            [this] {
                auto* signIn = makeButton(m_model->text(u"前往登录", u"Sign In"), true, {}, nullptr);
                connect(signIn, &QPushButton::clicked, this, [this] {
                    if (m_openAccount) m_openAccount();
                });
                return buttonRow(signIn);
            });
    case InvitePageModel::PageState::result:
        break;
    }
    return buildResult(*m_model->shownSnapshot());
}

QWidget* InviteFriendsScreen::buildResult(const InvitePageModel::Snapshot& snapshot) {
    // Copied out of the snapshot because the button handlers and m_syncResult run after this call
    // has ended, when the reference may no longer hold.
    const Request request = snapshot.request;
    const auto& result = snapshot.result;
    if (result.kind == InvitePageModel::LoadResult::Kind::failed) {
        return new CommerceMessage(
            QStringLiteral("exclamationmark.circle"),
            m_model->text(u"无法加载邀请信息", u"Couldn't load invitation details"), result.failure, [this] {
                auto* retry = makeButton(m_model->text(u"重试", u"Try Again"), true, {}, nullptr);
                connect(retry, &QPushButton::clicked, m_model, &InvitePageModel::reload);
                return buttonRow(retry);
            });
    }
    if (result.kind == InvitePageModel::LoadResult::Kind::expired) {
        return new CommerceMessage(
            QStringLiteral("person.crop.circle"), m_model->text(u"登录已过期", u"Your session expired"),
            m_model->text(u"请前往我的账户，退出后重新登录。", u"Open My Account, sign out, then sign in again."), [this] {
                auto* open = makeButton(m_model->text(u"打开账户", u"Open Account"), true, {}, nullptr);
                connect(open, &QPushButton::clicked, this, [this] {
                    if (m_openAccount) m_openAccount();
                });
                return buttonRow(open);
            });
    }

    // With failure and expiry returned above, the remaining kind must carry an overview; a new
    // kind without one needs its own branch before this line.
    const PanelInviteOverview& overview = *result.overview;
    const QString currency = InvitePageModel::currencyCode(overview);
    const std::optional<QUrl> shareLink = InvitePageModel::shareLink(overview.codes);
    const std::optional<PanelDecimal> available = overview.statistics.availableCommissionCents;
    const std::optional<QLocale> locale = m_locale;

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Statistics: four cells, a line, the two commission buttons.
    auto* statistics = new TessivCard(16, std::nullopt, page);
    auto* statisticsColumn = new QVBoxLayout(statistics);
    statisticsColumn->setContentsMargins(0, 0, 0, 0);
    statisticsColumn->setSpacing(0);
    auto* cells = new QHBoxLayout;
    cells->setContentsMargins(18, 16, 18, 16);
    cells->setSpacing(14);
    // Puts a vertical line before every cell but the first, so four cells get three lines. An
    // absent value shows a muted dash, while the accessible name says in words that it is
    // unavailable, which a dash alone would not tell a listener.
    const auto addCell = [&](const QString& title, const std::optional<QString>& value, bool emphasized) {
        if (cells->count() > 0) cells->addWidget(new Rule(Qt::Vertical, statistics));
        auto* cell = new QWidget(statistics);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        cellColumn->setSpacing(6);
        auto* titleLabel = new ThemedLabel(title, &ThemePalette::secondary, cell);
        titleLabel->setWordWrap(true);
        titleLabel->setFont(systemFont(12, QFont::Normal));
        titleLabel->setMaximumHeight(2 * QFontMetrics(titleLabel->font()).lineSpacing() + 2);
        cellColumn->addWidget(titleLabel);
        const QString shown = value.value_or(QStringLiteral("\u2014"));
        auto* valueLabel = new ShrinkingLabel(shown, value ? (emphasized ? &ThemePalette::accent : &ThemePalette::text)
                                                           : &ThemePalette::muted,
                                              22, cell);
        cellColumn->addWidget(valueLabel);
        cellColumn->addStretch(1);
        // One element for assistive technologies: the title and the value.
        cell->setProperty(kGroupProperty, true);
        cell->setAccessibleName(title + u' ' + value.value_or(m_model->text(u"暂无数据", u"Unavailable")));
        cells->addWidget(cell, 1);
    };
    const PanelInviteStatistics& figures = overview.statistics;
    addCell(m_model->text(u"已邀请人数", u"People invited"),
            figures.invitedCount ? std::optional(LocaleFormat::integer(*figures.invitedCount, locale)) : std::nullopt,
            false);
    addCell(m_model->text(u"佣金比例", u"Commission rate"),
            figures.commissionRatePercent
                ? std::optional(LocaleFormat::percent(figures.commissionRatePercent->toString(), locale))
                : std::nullopt,
            false);
    const auto amount = [&](const std::optional<PanelDecimal>& cents, MoneyRounding rounding) {
        return cents ? std::optional(commissionMoney(*cents, currency, locale, rounding)) : std::nullopt;
    };
    addCell(m_model->text(u"待确认佣金", u"Pending commission"),
            amount(figures.pendingCommissionCents, MoneyRounding::nearest), false);
    // Rounded toward zero: never more than a transfer may move.
    addCell(m_model->text(u"可用佣金", u"Available commission"),
            amount(figures.availableCommissionCents, MoneyRounding::towardZero), true);
    statisticsColumn->addLayout(cells);
    statisticsColumn->addWidget(new Rule(Qt::Horizontal, statistics));
    auto* commissionRow = new QHBoxLayout;
    commissionRow->setContentsMargins(18, 12, 18, 12);
    commissionRow->setSpacing(10);
    commissionRow->addStretch(1);
    auto* transfer = makeButton(m_model->text(u"佣金划转", u"Transfer Commission"), false,
                                QStringLiteral("arrow.left.arrow.right"), statistics);
    auto* withdraw =
        makeButton(m_model->text(u"佣金提现", u"Withdraw Commission"), false, QStringLiteral("arrow.up.right"), statistics);
    commissionRow->addWidget(transfer);
    commissionRow->addWidget(withdraw);
    statisticsColumn->addLayout(commissionRow);
    // Sends the request and balance this content was built from, not whatever the model holds at
    // the moment of the click, so the sheet starts from the figure the user saw.
    connect(transfer, &QPushButton::clicked, m_model, [this, request, available] {
        m_model->openCommission(CommissionAction::transfer, request, available);
    });
    connect(withdraw, &QPushButton::clicked, m_model, [this, request, available] {
        m_model->openCommission(CommissionAction::withdraw, request, available);
    });
    column->addWidget(statistics);

    // Actions: copy the newest link, refresh, generate.
    auto* actions = new QWidget(page);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(10);
    const QString linkCopied = m_model->text(u"已复制邀请链接", u"Invite link copied");
    if (shareLink) {
        auto* copyLink = makeButton(m_model->text(u"复制邀请链接", u"Copy Invite Link"), true, QStringLiteral("link"),
                                    actions);
        connect(copyLink, &QPushButton::clicked, m_model, [this, link = *shareLink, linkCopied] {
            // FullyEncoded keeps the link usable as plain text when pasted elsewhere; a space, for
            // instance, goes out as %20.
            m_model->copy(link.toString(QUrl::FullyEncoded), linkCopied);
        });
        actionRow->addWidget(copyLink);
    }
    actionRow->addStretch(1);
    auto* refresh = makeButton(m_model->text(u"刷新", u"Refresh"), false, QStringLiteral("arrow.clockwise"), actions);
    connect(refresh, &QPushButton::clicked, m_model, &InvitePageModel::reload);
    actionRow->addWidget(refresh);
    auto* spinner = new ProgressSpinner(14, actions);
    spinner->setAccessibleName(QString());
    spinner->setProperty(kDecorationProperty, true);
    actionRow->addWidget(spinner);
    // One button in this row is primary: copy link when there is a link, otherwise this one. Its
    // title stays empty until m_syncResult sets it.
    auto* generate = makeButton(QString(), !shareLink, {}, actions);
    connect(generate, &QPushButton::clicked, m_model, [this, request] { m_model->generate(request); });
    actionRow->addWidget(generate);
    column->addWidget(actions);

    // The codes.
    if (overview.codes.isEmpty()) {
        column->addWidget(new CommerceMessage(QStringLiteral("ticket"), m_model->text(u"暂无邀请码", u"No invite codes"),
                                              m_model->text(u"生成邀请码后即可分享给好友。",
                                                            u"Generate a code to share with a friend."),
                                              {}, page));
    } else {
        // A lone code leaves link copying to the button above the list; from two codes on, each
        // card whose code has a shareURL gets a button for its own link.
        const bool linksPerRow = overview.codes.size() >= 2;
        const QString codeCopied = m_model->text(u"已复制邀请码", u"Invite code copied");
        // The list calls this function later, when a slot scrolls near, so it captures values and
        // no references to locals of buildResult(). The parent it receives is the list, which
        // places and shows the returned card itself.
        auto* list = new InviteCodeList(
            overview.codes,
            [this, linksPerRow, codeCopied, linkCopied, locale](const PanelInviteCode& code, QWidget* parent) {
                auto* card = new TessivCard(14, std::nullopt, parent);
                auto* row = new QHBoxLayout(card);
                row->setContentsMargins(14, 10, 14, 10);
                row->setSpacing(12);
                row->addWidget(new TicketTile(card), 0, Qt::AlignVCenter);
                auto* texts = new QVBoxLayout;
                texts->setSpacing(2);
                auto* codeLabel = new ThemedLabel(code.code, &ThemePalette::text, card);
                codeLabel->setTextFormat(Qt::PlainText);
                codeLabel->setWordWrap(true);
                codeLabel->setFont(systemFont(15, QFont::DemiBold));
                // A card is 84 pixels high with margins of 10 above and below, so code and date
                // share 64. Capping the code at two lines, plus 2 pixels, keeps a very long one
                // from squeezing out the date.
                codeLabel->setMaximumHeight(2 * QFontMetrics(codeLabel->font()).lineSpacing() + 2);
                codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                codeLabel->setAccessibleName(m_model->text(u"邀请码 ", u"Invite code ") + code.code);
                // The label takes the width the buttons leave, so a long code wraps or is cut
                // instead of pushing them out of the card.
                codeLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                texts->addWidget(codeLabel);
                if (code.createdAt) {
                    auto* date = new ThemedLabel(LocaleFormat::mediumDate(*code.createdAt, locale),
                                                 &ThemePalette::secondary, card);
                    date->setFont(systemFont(12, QFont::Normal));
                    texts->addWidget(date);
                }
                row->addLayout(texts, 1);
                auto* copyCode = makeButton(m_model->text(u"复制邀请码", u"Copy Code"), false, {}, card);
                connect(copyCode, &QPushButton::clicked, m_model,
                        [this, text = code.code, codeCopied] { m_model->copy(text, codeCopied); });
                row->addWidget(copyCode, 0, Qt::AlignVCenter);
                if (linksPerRow && code.shareURL) {
                    auto* copyLink = makeButton(m_model->text(u"复制邀请链接", u"Copy Link"), false, {}, card);
                    connect(copyLink, &QPushButton::clicked, m_model, [this, link = *code.shareURL, linkCopied] {
                        m_model->copy(link.toString(QUrl::FullyEncoded), linkCopied);
                    });
                    row->addWidget(copyLink, 0, Qt::AlignVCenter);
                }
                return card;
            },
            page);
        column->addWidget(list);
    }

    // The records, from their first page with every reload.
    column->addWidget(new CommissionDetailsSection(m_settings, request.session, currency, locale, page));

    // Holds what can change without a new snapshot: the generating state and whether commissions
    // are enabled. sync() runs it right after the build, which gives the buttons their first
    // state, and again on later changes. The captured widgets belong to this page, so the function
    // must not be called once the content is replaced.
    m_syncResult = [this, request, available, actions, generate, spinner, transfer, withdraw] {
        const bool generating = m_model->isGenerating(request);
        actions->setEnabled(!generating);
        spinner->setVisible(generating);
        generate->setText(generating ? m_model->text(u"正在生成…", u"Generating…")
                                     : m_model->text(u"生成邀请码", u"Generate Code"));
        generate->setSymbol(generating ? QString() : QStringLiteral("plus"));
        generate->setAccessibleName(generate->text());
        const bool enabled = m_model->commissionEnabled(request, available);
        transfer->setEnabled(enabled);
        withdraw->setEnabled(enabled);
    };
    return page;
}

// Brings the single sheet in line with the model: a sheet whose presentation is gone or has
// another id is closed, then a presentation without a sheet gets one. If the sheet shows id 3 and
// the model holds 4, the first is closed and one for 4 is opened, provided the model still holds
// it.
void InviteFriendsScreen::syncSheet() {
    const auto& commission = m_model->commission();
    if (m_sheet && (!commission || commission->id != m_sheetId)) {
        // Closed by the page: cancelled, sent, or its request went away.
        m_sheet->done(QDialog::Rejected);
    }
    // Tests m_sheet again because done() above ran the finished handler, which clears it and may
    // already have led to a new sheet through a nested sync.
    if (!commission || m_sheet) return;
    const InvitePageModel::CommissionPresentation p = *commission;
    // The callbacks are kept by the sheet, which outlasts its own closing for a while, so they
    // check that the model still exists instead of holding a bare pointer.
    const QPointer<InvitePageModel> model(m_model);
    auto* sheet = new CommissionActionSheet(
        p.action, p.availableCents,
        [model, p](std::stop_token stop) -> QCoro::Task<PanelCommissionOptions> {
            // This is an ordinary function returning a task, not a coroutine, so the exception
            // leaves the call itself and not the awaited task.
            if (!model) throw PanelError::signInRequired();
            return model->commissionOptions(p, stop);
        },
        [model, p](CommissionSubmission submission) -> QCoro::Task<void> {
            if (!model) throw PanelError::signInRequired();
            return model->submitCommission(std::move(submission), p);
        },
        [model, id = p.id] {
            // Names the presentation by id, since a newer one may be current by the time an old
            // sheet reports its cancellation.
            if (model) model->cancelCommission(id);
        },
        m_locale, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    m_sheet = sheet;
    m_sheetId = p.id;
    // However it closes, its end is handled exactly once.
    connect(sheet, &QDialog::finished, this, [this, sheet, id = p.id] {
        disconnect(sheet, &QDialog::finished, this, nullptr);
        // Cleared before the model is called: either call below may signal changed and re-enter
        // syncSheet(), which would otherwise take the closed sheet for an open one.
        if (m_sheet == sheet) m_sheet = nullptr;
        sheet->deleteLater();
        m_model->cancelCommission(id);
        m_model->refreshAfterCommission();
    });
    // Comes last because m_sheet, its id and the handler must be in place before the dialog can
    // close or cause another sync.
    SheetFrame::open(sheet);
}

}  // namespace tessiv
