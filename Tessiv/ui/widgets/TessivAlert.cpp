/*
 * Builds a modal question as one column and sizes it by its text. fitWidth() fixes the width of
 * both labels and the layout's size constraint makes the dialog follow, so a change to the answers
 * or the font has to end there. Each answer closes the dialog through the handler that addButton()
 * connects, and reject() goes the same way when there is a cancel answer. m_buttons and m_roles
 * are parallel lists in the order added, which can differ from the order in the row.
 */
#include "ui/widgets/TessivAlert.h"

#include "ui/BrandConfiguration.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/BrandMark.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tessiv {

namespace {

constexpr int kMarkSize = 44;
constexpr int kButtonSpacing = 10;

// A word longer than the line is broken inside, so even one long word can be wrapped to the width.
QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

int lineCount(const QString& text, const QFont& font, int width) {
    return static_cast<int>(TessivAlert::linesAt(text, font, width).size());
}

}  // namespace

TessivAlert::TessivAlert(const QString& message, const QString& informativeText, QWidget* parent) : QDialog(parent) {
    setWindowTitle(BrandConfiguration::name());
    setObjectName(QStringLiteral("tessivAlert"));
    setAccessibleName(message);
    setModal(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(10);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(new BrandMark(kMarkSize), 0, Qt::AlignLeft);
    column->addSpacing(4);

    // Marked before the text is set: setting it describes the label to
    // assistive technologies, and that description stays.
    m_message = new ThemedLabel(QString(), &ThemePalette::text);
    m_message->setProperty(kHeadingProperty, true);
    m_message->setText(message);
    m_message->setFont(systemFont(15, QFont::DemiBold));
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    m_informative = new ThemedLabel(informativeText, &ThemePalette::secondary);
    m_informative->setFont(systemFont(13, QFont::Normal));
    m_informative->setWordWrap(true);
    // Hidden rather than left empty, so the column gives it neither height nor spacing.
    m_informative->setVisible(!informativeText.isEmpty());
    column->addWidget(m_informative);

    column->addSpacing(8);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(kButtonSpacing);
    // The stretch holds index 0 and pushes the answers to the right edge; addButton() counts on it
    // being there.
    m_buttonRow->addStretch(1);
    column->addLayout(m_buttonRow);
    fitWidth();
}

TessivButton* TessivAlert::addButton(const QString& text, Role role) {
    TessivButtonStyle style;
    style.destructive = role == Role::destructive;
    auto* button = new TessivButton(text, style, this);
    // Index 0 is the stretch, so cancel answers start at 1, each behind the earlier ones, and the
    // others go to the end. Adding Delete, Cancel, Keep with only the second as cancel puts them
    // at 1, 1 and 3, and the row reads Cancel, Delete, Keep.
    const int at = role == Role::cancel ? 1 + m_cancelCount++ : m_buttonRow->count();
    m_buttonRow->insertWidget(at, button);
    m_buttons << button;
    m_roles << role;
    connect(button, &QAbstractButton::clicked, this, [this, button, role] {
        // Recorded before the signal and before done(), so whoever reacts to either already finds
        // the answer in clickedButton().
        m_clicked = button;
        Q_EMIT buttonClicked(button);
        done(role == Role::cancel ? QDialog::Rejected : QDialog::Accepted);
    });
    fitWidth();
    return button;
}

// Null only takes the default away. The new style replaces the old one whole, so a destructive
// answer must not get it: it would lose its error colour. The role check prevents that, since its
// own role is then in m_roles.
void TessivAlert::setDefaultButton(TessivButton* button) {
    if (m_default) m_default->setDefault(false);
    m_default = button;
    if (!button) return;
    button->setDefault(true);
    // The default answer takes the filled look, except one that only backs
    // out (keep, cancel) beside a destructive answer, which stays plain.
    if (role(button) == Role::normal || !m_roles.contains(Role::destructive))
        button->setButtonStyle(TessivButtonStyle{true});
    button->setFocus(Qt::OtherFocusReason);
}

TessivButton* TessivAlert::cancelButton() const {
    for (qsizetype i = 0; i < m_buttons.size(); ++i)
        if (m_roles[i] == Role::cancel) return m_buttons[i];
    return nullptr;
}

TessivAlert::Role TessivAlert::role(const QAbstractButton* button) const {
    for (qsizetype i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i] == button) return m_roles[i];
    // A button that is not one of the answers, null included, counts as normal.
    return Role::normal;
}

QString TessivAlert::message() const { return m_message->text(); }

QString TessivAlert::informativeText() const { return m_informative->text(); }

void TessivAlert::reject() {
    // Escape and the window's close answer with the cancel button, as a click would.
    if (TessivButton* cancel = cancelButton(); cancel && !m_clicked) {
        // The click runs the handler from addButton(), which ends in done(Rejected), so the base
        // reject() is not needed here. Once an answer is recorded, no second click is made.
        cancel->click();
        return;
    }
    QDialog::reject();
}

QStringList TessivAlert::linesAt(const QString& text, const QFont& font, int width) {
    QStringList lines;
    // Split first, because QTextLayout does not itself start a new line at a newline character.
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(wrapping());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the next createLine(), which starts where this line
            // ended.
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty()) lines << QString();
    }
    return lines;
}

int TessivAlert::balancedWidth(const QString& text, const QFont& font, int minimum, int maximum) {
    if (maximum <= minimum) return minimum;
    // The widest setting gives the fewest lines the range allows; the search looks for the least
    // width that still keeps to it.
    const int target = lineCount(text, font, maximum);
    if (lineCount(text, font, minimum) <= target) return minimum;
    // Fewer lines never come with less width: find the first width that reaches the target.
    int low = minimum;
    int high = maximum;
    // Throughout, low needs more lines than the target and high does not, so high is the answer
    // once the two are neighbours. From 260 and 380 the first try is 320, and about seven tries
    // settle it.
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        if (lineCount(text, font, middle) <= target)
            high = middle;
        else
            low = middle;
    }
    return high;
}

void TessivAlert::fitWidth() {
    // As wide as the bold message needs on one line, or the answers in one row,
    // within bounds; the explanation then wraps evenly at that width.
    const QFontMetrics bold(m_message->font());
    // The spare pixel keeps a message that just fits from wrapping.
    int width = std::max(kMinimumTextWidth, bold.horizontalAdvance(m_message->text()) + 1);
    int buttons = 0;
    for (TessivButton* button : m_buttons) buttons += button->sizeHint().width() + kButtonSpacing;
    // The bounds apply to the message here and to the explanation inside balancedWidth(), so
    // neither text takes the alert past the maximum.
    width = std::clamp(std::max(width, buttons), kMinimumTextWidth, kMaximumTextWidth);
    if (!m_informative->text().isEmpty())
        width = std::max(width, balancedWidth(m_informative->text(), m_informative->font(), kMinimumTextWidth,
                                              kMaximumTextWidth));
    width = std::max(width, buttons);
    m_textWidth = width;
    m_message->setFixedWidth(width);
    m_informative->setFixedWidth(width);
}

void TessivAlert::showEvent(QShowEvent* event) {
    // Measured again before the base class handles the show, with the fonts the labels have by
    // now.
    fitWidth();
    QDialog::showEvent(event);
    if (m_default) m_default->setFocus(Qt::OtherFocusReason);
}

bool TessivAlert::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    if (event->type() == QEvent::FontChange) fitWidth();
    return QDialog::event(event);
}

void TessivAlert::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme.canvas);
    painter.setPen(QPen(theme.stroke, 1));
    // A 1-wide pen is centred on its path, so half a pixel inward puts the border exactly on the
    // outermost pixels.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tessiv
