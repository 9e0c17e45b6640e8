/*
 * Builds the window's navigation column and reports choices as signals instead of changing pages
 * itself. Clicks and keyboard shortcuts both run through activate, followed by pageChosen; the
 * highlight moves when setPage is called with the new page. The setters store what they are told
 * about the website and the account, and retranslate then rebuilds the visible and accessible
 * texts from that stored state, as it does on a language change. Two label classes fit the account
 * lines to the width they get.
 */
#include "app/WorkspaceSidebar.h"

#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/BrandMark.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

namespace tessiv {

namespace {

// The rows appear on screen in this order.
constexpr Page kUpperPages[] = {Page::overview, Page::store, Page::invite, Page::orders, Page::traffic};

QString symbolOf(Page page) {
    switch (page) {
    case Page::overview: return QStringLiteral("square.grid.2x2");
    case Page::store: return QStringLiteral("bag");
    case Page::invite: return QStringLiteral("person.badge.plus");
    case Page::orders: return QStringLiteral("list.bullet.rectangle");
    case Page::traffic: return QStringLiteral("chart.bar.xaxis");
    case Page::support: return QStringLiteral("bubble.left.and.bubble.right");
    case Page::settings: return QStringLiteral("gearshape");
    case Page::account: return QStringLiteral("person");
    }
    return {};
}

// A one-point line in the stroke colour, invisible to assistive technologies.
class StrokeLine final : public QWidget {
public:
    explicit StrokeLine(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(1);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeContext::palette(this).stroke);
    }
};

// One line cut in the middle to the width the layout gives it.
class MiddleElidedLabel final : public ThemedLabel {
public:
    MiddleElidedLabel(PaletteColor color, QWidget* parent) : ThemedLabel(QString(), color, parent) {
        // The Ignored policy keeps the text's own width out of the layout. Otherwise a long
        // address would push the sidebar's contents wider, and each cut would change the size hint
        // that the next layout pass works from.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        m_full = text;
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ThemedLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from `m_full`, not from `text()`, which may already be shortened; that way the text
    // grows back when the label widens. The font in force at this moment sets the cut, so it
    // should be chosen before the text.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, width()))); }

    QString m_full;
};

// One line at a size that shrinks to fit, down to 0.8 of its own; cut at
// the end only below that.
class ShrinkingLabel final : public ThemedLabel {
public:
    static constexpr qreal kMinimumScale = 0.8;

    ShrinkingLabel(int pixelSize, QFont::Weight weight, PaletteColor color, QWidget* parent)
        : ThemedLabel(QString(), color, parent), m_pixelSize(pixelSize), m_weight(weight) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setFont(systemFont(pixelSize, weight));
    }
    void setFullText(const QString& text) {
        m_full = text;
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ThemedLabel::resizeEvent(event);
        fit();
    }

private:
    // Starts from the full size on every call, so a widened label returns to larger text. The size
    // drops in steps of 0.2 but is rounded to whole pixels: for 13 the lower bound is 10.4, and
    // the sizes really tried are 13, 12, 11 and 10. The 0.01 allows for floating-point drift, so
    // that the last step is not missed. If none fits, the loop ends at the smallest size and the
    // text is cut there.
    void fit() {
        QFont font = systemFont(m_pixelSize, m_weight);
        const qreal smallest = m_pixelSize * kMinimumScale;
        for (qreal size = m_pixelSize; size >= smallest - 0.01; size -= 0.2) {
            font.setPixelSize(int(std::lround(size)));
            if (QFontMetricsF(font).horizontalAdvance(m_full) <= width()) break;
        }
        setFont(font);
        setText(QFontMetrics(font).elidedText(m_full, Qt::ElideRight, std::max(0, width())));
    }

    int m_pixelSize;
    QFont::Weight m_weight;
    QString m_full;
};

}  // namespace

// The sidebar's account entry: a symbol in a mint circle, two lines and a
// chevron on a rounded panel, fully opaque while the account page is shown.
class WorkspaceAccountButton final : public QAbstractButton {
public:
    static constexpr int kMinimumHeight = 54;
    static constexpr qreal kRadius = 13;

    explicit WorkspaceAccountButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        installAccessibleControls();
        setMinimumHeight(kMinimumHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        // The margins keep the labels clear of what paintEvent draws by hand. Left is 53: a 9
        // inset, the 34 circle and a 10 gap. Right is 22: a 9 inset, the 9 chevron and a 4 gap.
        // Change these together with the numbers in paintEvent.
        layout->setContentsMargins(9 + 34 + 10, 9, 9 + 9 + 4, 9);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(3);
        m_title = new ShrinkingLabel(13, QFont::DemiBold, &ThemePalette::text, this);
        m_detail = new MiddleElidedLabel(&ThemePalette::muted, this);
        m_detail->setFont(systemFont(11, QFont::Normal));
        for (QLabel* label : std::initializer_list<QLabel*>{m_title, m_detail}) {
            // Without this the labels would take the mouse events, and a press on the text would
            // miss the button.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            lines->addWidget(label);
        }
        layout->addLayout(lines);
    }

    void setSelected(bool selected) {
        if (selected == m_selected) return;
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }

    // The accessible name and description get the full strings, since the labels may show only
    // shortened ones. `signedIn` affects nothing but the choice of symbol.
    void setLines(const QString& title, const QString& detail, bool signedIn) {
        m_title->setFullText(title);
        m_detail->setFullText(detail);
        m_signedIn = signedIn;
        setAccessibleName(title);
        setAccessibleDescription(detail);
        update();
    }

    // A factor on the panel colour's own alpha, not a replacement for it: an alpha of 0.5 gives
    // 0.31 while unselected.
    qreal panelOpacity() const { return m_selected ? 1.0 : 0.62; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel so that the one-pixel outline, centred on its path, fills whole
        // pixels and is not clipped at the edge.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, kRadius, kRadius);
        QColor fill = theme.panel;
        fill.setAlphaF(fill.alphaF() * panelOpacity());
        painter.fillPath(shape, fill);
        painter.setPen(QPen(theme.stroke, 1));
        painter.drawPath(shape);
        // Centred on the height: at the minimum of 54 the circle starts at y = 10. The symbol
        // inside it is inset by 10 on each side, which leaves 14 by 14.
        const QRectF circle(9, (height() - 34) / 2.0, 34, 34);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.mint);
        painter.drawEllipse(circle);
        SymbolIcon::paint(painter, m_signedIn ? QStringLiteral("person.fill") : QStringLiteral("person"),
                          circle.adjusted(10, 10, -10, -10), theme.accent);
        SymbolIcon::paint(painter, QStringLiteral("chevron.right"),
                          QRectF(width() - 9 - 9, (height() - 9) / 2.0, 9, 9), theme.muted);
        // Drawn last so that nothing covers the ring.
        FocusRing::paintIfFocused(painter, *this, QRectF(rect()), kRadius);
    }

    // Qt asks this for the button's mouse handling, so a press in a corner outside the rounded
    // shape does not count as a click.
    bool hitButton(const QPoint& position) const override {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        return shape.contains(position);
    }

private:
    ShrinkingLabel* m_title;
    MiddleElidedLabel* m_detail;
    bool m_selected = false;
    bool m_signedIn = false;
};

WorkspaceSidebar::WorkspaceSidebar(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    setAccessibleName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 62, 14, 20);
    column->setSpacing(0);

    // Brand header.
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(6, 0, 6, 30);
    brand->setSpacing(11);
    brand->addWidget(new BrandMark(40, this), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new ThemedLabel(BrandConfiguration::name(), &ThemePalette::text, this);
    QFont nameFont = systemFont(22, QFont::Bold);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.7);
    m_name->setFont(nameFont);
    m_subtitle = new ThemedLabel(QString(), &ThemePalette::muted, this);
    m_subtitle->setFont(systemFont(11, QFont::Medium));
    names->addWidget(m_name);
    names->addWidget(m_subtitle);
    brand->addLayout(names, 1);
    column->addLayout(brand);

    // Creates the row for one page, records it in `m_rows` and gives it a shortcut that does the
    // same as a click. The lambdas capture `page` by value because they run long after this call.
    // The shortcut belongs to the sidebar, not to the row.
    auto addRow = [this](QVBoxLayout* rows, Page page) {
        auto* button = new NavigationLinkButton(QString(), symbolOf(page), page == m_page, false, {}, this);
        connect(button, &QAbstractButton::clicked, this, [this, page] {
            activate(page);
            Q_EMIT pageChosen();
        });
        m_rows.emplace(page, button);
        rows->addWidget(button);
        // The page's shortcut character has to be a digit: '1' has the digit value 1, so Key_0 + 1
        // is Key_1 and the row answers to Ctrl+1. For any other character `digitValue()` is -1,
        // which would name the key before Key_0.
        auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + shortcut(page).digitValue())), this);
        connect(key, &QShortcut::activated, this, [this, page] {
            activate(page);
            Q_EMIT pageChosen();
        });
    };

    auto* upper = new QVBoxLayout;
    upper->setSpacing(4);
    for (Page page : kUpperPages) addRow(upper, page);
    column->addLayout(upper);

    auto* divider = new QVBoxLayout;
    divider->setContentsMargins(10, 14, 10, 14);
    divider->addWidget(new StrokeLine(this));
    column->addLayout(divider);

    auto* lower = new QVBoxLayout;
    lower->setSpacing(4);
    addRow(lower, Page::support);
    // Kept out of `m_rows` because it stands for no page: setPage does not select it and it gets
    // no shortcut.
    m_website = new NavigationLinkButton(QString(), QStringLiteral("globe"), false, false, {}, this);
    connect(m_website, &QAbstractButton::clicked, this, &WorkspaceSidebar::websiteRequested);
    // Stays hidden until setHasWebsite says there is one; a hidden widget takes no room in the
    // layout.
    m_website->hide();
    lower->addWidget(m_website);
    addRow(lower, Page::settings);
    column->addLayout(lower);

    // The stretch pushes the account entry to the bottom, and the fixed 20 keeps a gap when the
    // window is short.
    column->addStretch(1);
    column->addSpacing(20);
    m_account = new WorkspaceAccountButton(this);
    connect(m_account, &QAbstractButton::clicked, this, [this] {
        activate(Page::account);
        Q_EMIT pageChosen();
    });
    // The account has no row, so its shortcut is made here with a fixed key. No row may use the
    // digit 5 as well: for two enabled matches Qt emits `activatedAmbiguously` in place of
    // `activated`, and neither handler would run.
    auto* accountShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_5), this);
    connect(accountShortcut, &QShortcut::activated, this, [this] {
        activate(Page::account);
        Q_EMIT pageChosen();
    });
    column->addWidget(m_account);

    // Has to come last, since it writes to the subtitle, the rows, the website link and the
    // account entry.
    retranslate();
}

// The store has a signal of its own and does not emit pageRequested, so a listener needs both
// signals to cover every page. The callers emit pageChosen afterwards in either case.
void WorkspaceSidebar::activate(Page page) {
    if (page == Page::store) {
        Q_EMIT storeRequested();
        return;
    }
    Q_EMIT pageRequested(page);
}

// Gives null for a page without a row, such as the account page.
NavigationLinkButton* WorkspaceSidebar::row(Page page) const {
    const auto found = m_rows.find(page);
    return found == m_rows.end() ? nullptr : found->second;
}

QAbstractButton* WorkspaceSidebar::accountButton() const { return m_account; }

// For the account page no row matches, so all rows are deselected and only the account entry is
// highlighted.
void WorkspaceSidebar::setPage(Page page) {
    m_page = page;
    for (const auto& [rowPage, button] : m_rows) button->setSelected(rowPage == page);
    m_account->setSelected(page == Page::account);
}

// `at` throws if the row is absent; the constructor adds the support row, so that row must stay
// there.
void WorkspaceSidebar::setHasUnreadReply(bool unread) { m_rows.at(Page::support)->setHasUnreadReply(unread); }

void WorkspaceSidebar::setHasWebsite(bool hasWebsite) { m_website->setVisible(hasWebsite); }

// Either flag disables the link, but only a running hand-off changes its text: during sign-out
// alone it is greyed out and still reads "Official Website".
void WorkspaceSidebar::setWebsiteState(bool handoffRunning, bool signingOut) {
    m_handoffRunning = handoffRunning;
    m_website->setEnabled(!handoffRunning && !signingOut);
    retranslate();
}

// No value means signed out. Even an empty string counts as signed in, because retranslate tests
// for presence and not for content.
void WorkspaceSidebar::setAccountEmail(const std::optional<QString>& email) {
    m_email = email;
    retranslate();
}

void WorkspaceSidebar::changeEvent(QEvent* event) {
    // The base class handles the event first, so the texts are rebuilt after its own work.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

void WorkspaceSidebar::retranslate() {
    const QLocale language = locale();
    m_subtitle->setText(L(QStringLiteral("Linux 客户端"), language));
    // The accessible name is set along with each text, so both stay in the same language.
    for (const auto& [page, button] : m_rows) {
        button->setText(title(page, language));
        button->setAccessibleName(button->text());
    }
    m_website->setText(m_handoffRunning ? localized(QStringLiteral("正在打开网站…"), QStringLiteral("Opening Website…"), language)
                                        : localized(QStringLiteral("官方网站"), QStringLiteral("Official Website"), language));
    m_website->setAccessibleName(m_website->text());
    m_website->setAccessibleDescription(
        localized(QStringLiteral("在默认浏览器中打开"), QStringLiteral("Opens in your default browser"), language));
    // With an email the entry shows the account heading above the address; without one, the
    // sign-in heading above the brand name and " account".
    const QString heading = m_email ? L(QStringLiteral("我的账户"), language) : L(QStringLiteral("登录 / 注册"), language);
    const QString detail =
        m_email ? *m_email : BrandConfiguration::name() + localized(QStringLiteral(" 账户"), QStringLiteral(" account"), language);
    m_account->setLines(heading, detail, m_email.has_value());
}

void WorkspaceSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::palette(this).sidebar);
}

}  // namespace tessiv
