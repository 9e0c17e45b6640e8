/*
 * Shows the update model as a dialog that is rebuilt whole instead of being updated in place. Each
 * changed signal from the model runs rebuild(), which throws away the content widget and reads a
 * new one from the model through the builder methods. Input goes the other way: the buttons and
 * Escape call the model, which answers with changed or with dismissRequested, and the latter ends
 * the dialog. When the dialog finishes, the model's leave() stops what is still running.
 */
#include "screens/update/UpdateSheet.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessiv {

namespace {

constexpr int kInset = 24;
constexpr int kSpacing = 16;
// Longer notes scroll inside this height, so they cannot push the buttons off the screen.
constexpr int kNotesMaximumHeight = 160;

// The 44-point tile beside the title: a symbol, or a spinner while checking.
class StatusTile : public QWidget {
public:
    StatusTile(QString icon, bool warning, QWidget* parent) : QWidget(parent), m_icon(std::move(icon)), m_warning(warning) {
        setFixedSize(44, 44);
        setProperty(kDecorationProperty, true);
        // An empty icon name stands for a running check: the spinner is a centred child, and
        // paintEvent then draws the tile alone.
        if (m_icon.isEmpty()) {
            auto* layout = new QHBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new ProgressSpinner(18, this), 0, Qt::AlignCenter);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_warning ? theme.raised : theme.mint);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        if (!m_icon.isEmpty()) {
            // Centres the 19-point symbol in the 44-point tile: (44 - 19) / 2 = 12.5 on each side.
            const QRectF box(QPointF(12.5, 12.5), QSizeF(19, 19));
            SymbolIcon::paint(painter, m_icon, box, m_warning ? theme.warning : theme.accent);
        }
    }

private:
    QString m_icon;
    bool m_warning;
};

// A thin determinate progress bar in the theme's colours.
class ProgressLine : public QWidget {
public:
    // The fraction is fixed for the widget's life; new progress arrives as a new ProgressLine
    // through rebuild(). Clamping keeps the fill inside the track, so 1.3 is drawn as full, and
    // the accessible name rounds, so 0.426 reads as 43%.
    ProgressLine(double fraction, QWidget* parent) : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0)) {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(QString::number(qRound(m_fraction * 100)) + QLatin1Char('%'));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.stroke);
        painter.drawRoundedRect(QRectF(rect()), 3, 3);
        painter.setBrush(theme.accent);
        // The fill is drawn over the full track: at a width of 432 and a fraction of 0.25 it
        // covers 108.
        painter.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 3, 3);
    }

private:
    double m_fraction;
};

// Takes a palette member instead of a colour, leaving the label to look it up in its theme.
ThemedLabel* message(const QString& text, PaletteColor color, QWidget* parent) {
    auto* label = new ThemedLabel(text, color, parent);
    label->setFont(systemFont(13, QFont::Normal));
    label->setWordWrap(true);
    return label;
}

// Stacks a caption over a version number. The column is marked as a group whose accessible name
// joins both, for instance "Latest version 2.1.0", so the number is not announced without its
// meaning.
QWidget* versionColumn(const QString& label, const QString& value, bool highlighted, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* caption = new ThemedLabel(label, &ThemePalette::secondary, column);
    caption->setFont(systemFont(12, QFont::Normal));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(16);
    mono.setWeight(QFont::DemiBold);
    auto* number = new ThemedLabel(value, highlighted ? &ThemePalette::accent : &ThemePalette::text, column);
    number->setFont(mono);
    number->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(caption);
    layout->addWidget(number);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->setProperty(kGroupProperty, true);
    column->setAccessibleName(label + QLatin1Char(' ') + value);
    return column;
}

}  // namespace

UpdateSheet::UpdateSheet(UpdateSheetModel* model, QWidget* parent) : QDialog(parent), m_model(model) {
    installAccessibleControls();
    // With a parent only that window is blocked; without one there is no window to attach to, so
    // the whole application is.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Ties the dialog to its layout's size hint, so its height follows the content after each
    // rebuild.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_model, &UpdateSheetModel::changed, this, &UpdateSheet::rebuild);
    connect(m_model, &UpdateSheetModel::dismissRequested, this, [this] { done(QDialog::Rejected); });
    // Any end through done() emits finished, so the model is told to leave whether a button,
    // Escape or the window's own close began it.
    connect(this, &QDialog::finished, m_model, &UpdateSheetModel::leave);
    // Needs m_layout, which receives the first content here.
    rebuild();
}

UpdateSheet::~UpdateSheet() {
    // The model may be a child of this sheet and outlive its widgets by a moment.
    disconnect(m_model, nullptr, this, nullptr);
}

// Does not close the dialog itself. During a download or verification the model merely cancels
// that work and the sheet stays open; otherwise it emits dismissRequested, which leads to done().
void UpdateSheet::reject() {
    // Escape is the close button's key.
    m_model->close();
}

void UpdateSheet::closeEvent(QCloseEvent* event) {
    if (!m_model->isInteractivelyDismissable()) {
        event->ignore();
        return;
    }
    // QDialog's handler calls reject(), which goes to the model and may do no more than cancel a
    // download. The done() after it therefore ends the sheet in that case too. If reject() had
    // already ended it, finished is emitted twice, which is harmless because leave() acts once.
    QDialog::closeEvent(event);
    done(QDialog::Rejected);
}

bool UpdateSheet::event(QEvent* event) {
    // The background comes from the widget's palette, not from a paint method, so it has to be set
    // again when the theme changes.
    if (ThemeContext::affectsPalette(event)) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ThemeContext::palette(this).canvas);
        setPalette(palette);
    }
    return QDialog::event(event);
}

void UpdateSheet::rebuild() {
    // A click on a button inside this content can lead here through the model, while that button
    // is still handling its signal. Deleting at once would destroy it in mid-call, so deletion
    // waits for the event loop. Hiding first takes the old content out of view and out of the
    // layout's size in the meantime.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // Has to be replaced before the builder methods run, since they use m_content as the parent of
    // what they create.
    m_content = new QWidget(this);
    m_content->setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(kSpacing);
    layout->addWidget(header());
    layout->addWidget(versions());
    // Parts the model has nothing for are left out altogether, so they take up neither room nor
    // spacing.
    if (const auto notes = m_model->releaseNotes()) layout->addWidget(releaseNotes(*notes));
    if (QWidget* status = preparationStatus()) layout->addWidget(status);
    if (const auto error = m_model->installationErrorText())
        layout->addWidget(message(*error, &ThemePalette::warning, m_content));
    layout->addWidget(actions());
    m_layout->addWidget(m_content);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ThemeContext::palette(this).canvas);
    setPalette(palette);
}

QWidget* UpdateSheet::header() {
    const auto status = m_model->status();
    auto* row = new QWidget(m_content);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StatusTile(status.icon, status.warning, row), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new ThemedLabel(status.title, &ThemePalette::text, row);
    title->setFont(systemFont(21, QFont::DemiBold));
    title->setProperty(kHeadingProperty, true);
    title->setWordWrap(true);
    column->addWidget(title);
    if (status.detail) column->addWidget(message(*status.detail, &ThemePalette::secondary, row));
    // The column layout was made without a parent; adding it here hands it to the row. The stretch
    // of 1 gives it the width the tile leaves.
    layout->addLayout(column, 1);
    return row;
}

QWidget* UpdateSheet::versions() {
    auto* card = new TessivCard(12, std::nullopt, m_content);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(16);
    layout->addWidget(versionColumn(m_model->currentVersionLabel(), m_model->currentVersion(), false, card));
    // Until an available release is known, the installed version stands alone, without divider or
    // second column.
    if (const auto latest = m_model->latestVersion()) {
        auto* divider = new QWidget(card);
        divider->setFixedSize(1, 32);
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, ThemeContext::palette(this).stroke);
        divider->setPalette(palette);
        divider->setProperty(kDecorationProperty, true);
        layout->addWidget(divider, 0, Qt::AlignVCenter);
        layout->addWidget(versionColumn(m_model->latestVersionLabel(), *latest, true, card));
    }
    return card;
}

QWidget* UpdateSheet::releaseNotes(const QString& notes) {
    auto* section = new QWidget(m_content);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = new ThemedLabel(m_model->releaseNotesHeading(), &ThemePalette::text, section);
    heading->setFont(systemFont(13, QFont::DemiBold));
    heading->setProperty(kHeadingProperty, true);
    layout->addWidget(heading);
    // Created without a parent because makeScrollArea receives it below.
    auto* text = message(notes, &ThemePalette::secondary, nullptr);
    // Left to itself, the label guesses the format and would render notes that look like HTML;
    // this shows their markup as plain characters.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    auto* scroll = makeScrollArea(text, section);
    bounceWhenContentOverflows(scroll);
    // Measures the wrapped text at 480 - 2 * 24 - 16 = 416. A label that cannot give a height for
    // a width returns a negative value, and its size hint is used instead. Text 90 high thus gets
    // 90, and text 500 high gets 160 and scrolls.
    const int wanted = text->heightForWidth(kWidth - 2 * kInset - 16);
    scroll->setFixedHeight(std::clamp(wanted > 0 ? wanted : text->sizeHint().height(), 1, kNotesMaximumHeight));
    layout->addWidget(scroll);
    return section;
}

// Returns null when there is nothing to tell, which rebuild() takes as no row. A message becomes a
// single line; progress becomes a bar if the fraction is known and a spinner if not, as before the
// first progress report or while verifying.
QWidget* UpdateSheet::preparationStatus() {
    using Kind = UpdateSheetModel::PreparationStatus::Kind;
    const auto status = m_model->preparationStatus();
    if (status.kind == Kind::none) return nullptr;
    if (status.kind == Kind::message)
        return message(status.text, status.warning ? &ThemePalette::warning : &ThemePalette::secondary, m_content);
    auto* box = new QWidget(m_content);
    if (status.fraction) {
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(message(status.text, &ThemePalette::secondary, box));
        layout->addWidget(new ProgressLine(*status.fraction, box));
    } else {
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* spinner = new ProgressSpinner(14, box);
        spinner->setProperty(kDecorationProperty, true);
        layout->addWidget(spinner);
        layout->addWidget(message(status.text, &ThemePalette::secondary, box), 1);
    }
    return box;
}

QWidget* UpdateSheet::actions() {
    auto* row = new QWidget(m_content);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The stretch comes first, so the buttons sit at the trailing edge whether there are one or
    // two.
    layout->addStretch(1);
    auto* close = new TessivButton(m_model->closeTitle(), TessivButtonStyle{false}, row);
    close->setAccessibleName(m_model->closeTitle());
    connect(close, &QPushButton::clicked, m_model, &UpdateSheetModel::close);
    layout->addWidget(close);
    // With no action the button is missing, not disabled; it is disabled only when an action
    // exists but cannot run yet, as a download without a connection.
    if (m_model->action() != UpdateSheetModel::Action::none) {
        auto* button = new TessivButton(m_model->actionTitle(), TessivButtonStyle{true}, row);
        button->setAccessibleName(m_model->actionTitle());
        button->setEnabled(m_model->isActionEnabled());
        if (m_model->action() == UpdateSheetModel::Action::download)
            button->setSymbol(QStringLiteral("arrow.down.to.line"));
        // The button does not say which action it showed: trigger() asks the model again.
        connect(button, &QPushButton::clicked, m_model, &UpdateSheetModel::trigger);
        layout->addWidget(button);
    }
    return row;
}

}  // namespace tessiv
