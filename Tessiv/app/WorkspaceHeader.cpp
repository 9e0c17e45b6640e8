#include "app/WorkspaceHeader.h"

#include "app/WorkspaceSymbols.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessiv {

// A secondary button with a leading mark: the status dot in a tone, or a
// symbol in the accent.
class WorkspaceHeaderButton final : public TessivButton {
public:
    static constexpr int kPadding = 15;

    explicit WorkspaceHeaderButton(QWidget* parent = nullptr) : TessivButton(QString(), {false}, parent) {}

    void setDot(QColor color) {
        m_dot = color;
        m_symbol.clear();
        updateGeometry();
        update();
    }
    void setSymbol(const QString& symbol) {
        m_symbol = symbol;
        m_dot.reset();
        updateGeometry();
        update();
    }
    // A dot's text is in the text colour, a symbol's in the accent.
    QColor dotColor() const { return m_dot.value_or(QColor()); }

    QSize sizeHint() const override {
        const QSize base = TessivButton::sizeHint();
        return {base.width() + leadWidth() + spacing(), base.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), isDown()));
        const QRectF bounds = QRectF(rect());
        TessivCard::paint(painter, bounds, 10, theme.raised, theme.stroke);
        if (hasFocus()) {
            painter.setPen(QPen(theme.accent, 1, Qt::DotLine));
            painter.drawRoundedRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5), 8.5, 8.5);
        }
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        const qreal total = leadWidth() + spacing() + textWidth;
        qreal x = (width() - total) / 2.0;
        const qreal middle = height() / 2.0;
        if (m_dot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*m_dot);
            painter.drawEllipse(QRectF(x, middle - 3.5, 7, 7));
        } else if (!m_symbol.isEmpty()) {
            SymbolIcon::paint(painter, m_symbol, QRectF(x, middle - 7, 14, 14), theme.accent);
        }
        x += leadWidth() + spacing();
        painter.setPen(m_dot ? theme.text : theme.accent);
        painter.setFont(font());
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    int leadWidth() const { return m_dot ? 7 : 14; }
    int spacing() const { return m_dot ? 7 : 6; }

    std::optional<QColor> m_dot;
    QString m_symbol;
};

WorkspaceHeader::WorkspaceHeader(QWidget* parent) : QWidget(parent) {
    registerWorkspaceSymbols();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    m_title = new ThemedLabel(QString(), &ThemePalette::text, this);
    QFont titleFont = systemFont(32, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    m_title->setFont(titleFont);
    m_title->setProperty(kHeadingProperty, true);
    m_subtitle = new ThemedLabel(QString(), &ThemePalette::muted, this);
    m_subtitle->setFont(systemFont(13, QFont::Normal));
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addStretch(0);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_statusButton = new WorkspaceHeaderButton(this);
    m_announcements = new WorkspaceHeaderButton(this);
    m_announcements->setSymbol(QStringLiteral("bell"));
    actions->addWidget(m_statusButton);
    actions->addWidget(m_announcements);
    row->addLayout(actions);
    row->setAlignment(actions, Qt::AlignTop);
    row->setAlignment(texts, Qt::AlignTop);

    connect(m_statusButton, &QAbstractButton::clicked, this, &WorkspaceHeader::homeRequested);
    connect(m_announcements, &QAbstractButton::clicked, this, &WorkspaceHeader::announcementsRequested);
    retranslate();
}

QAbstractButton* WorkspaceHeader::statusButton() const { return m_statusButton; }
QAbstractButton* WorkspaceHeader::announcementsButton() const { return m_announcements; }

void WorkspaceHeader::setPage(Page page) {
    m_page = page;
    retranslate();
}

void WorkspaceHeader::setConnection(const ConnectionState& connection, bool isDemo) {
    m_connection = connection;
    m_isDemo = isDemo;
    retranslate();
}

void WorkspaceHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || ThemeContext::affectsPalette(event)) retranslate();
}

void WorkspaceHeader::retranslate() {
    const QLocale language = locale();
    m_title->setText(title(m_page, language));
    m_title->setAccessibleName(m_title->text());
    const auto subtitle = tessiv::subtitle(m_page, language);
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
    m_status = workspace::headerStatus(m_connection, m_isDemo, language);
    m_statusButton->setText(m_status.text);
    m_statusButton->setDot(workspace::toneColor(m_status.tone, ThemeContext::palette(this)));
    m_statusButton->setToolTip(localized(QStringLiteral("返回首页查看连接"), QStringLiteral("View connection on Home"), language));
    m_statusButton->setAccessibleName(localized(QStringLiteral("连接状态"), QStringLiteral("Connection status"), language));
    m_statusButton->setAccessibleDescription(localized(QStringLiteral("打开首页"), QStringLiteral("Opens Home"), language));
    m_announcements->setText(localized(QStringLiteral("公告"), QStringLiteral("Announcements"), language));
    m_announcements->setAccessibleName(m_announcements->text());
    updateGeometry();
}

}  // namespace tessiv
