/*
 * Builds the settings page from three cards (appearance and language, proxy port, software
 * updates) and keeps it in step with AppPreferences. build creates the widgets, then retranslate
 * fills in texts, checked options and visibility, and runs again when the language, theme,
 * connection or update availability changes. A click on a theme or language writes to the
 * preferences, whose change signals lead back into retranslate. The port is stored only by
 * savePort, while refreshPortState decides whether Save is enabled. The small widget classes at
 * the top paint themselves from the current theme palette.
 */
#include "screens/settings/SettingsScreen.h"

#include "appdir/AppInfo.h"
#include "screens/settings/SettingsRules.h"
#include "ui/AppPreferences.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusKeeper.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/OneOfMany.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessiv {

namespace {

// The order counts twice: the options are created in it, and retranslate matches its names to them
// by index. A further theme needs a further name there.
constexpr std::array<ThemeColor, 3> kThemes{ThemeColor::mint, ThemeColor::blue, ThemeColor::violet};

// One theme to pick: a dot in that theme's own accent, its name, and a tick
// while it is the chosen one.
class ThemeOption final : public QAbstractButton {
public:
    ThemeOption(ThemeColor theme, QWidget* parent) : QAbstractButton(parent), m_theme(theme) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    ThemeColor theme() const { return m_theme; }

    // A label 40 wide gives 11 + 12 + 7 + 40 + 11 = 81. Checked, the tick and its gap add 19 for
    // 100, and the DemiBold label may itself measure wider.
    QSize sizeHint() const override {
        const QFontMetrics metrics(labelFont());
        const int tick = isChecked() ? kTick + kGap : 0;
        return {kPadding + kDot + kGap + metrics.horizontalAdvance(text()) + tick + kPadding, 32};
    }

    // The size is fixed to the hint, and the hint depends on the check state, so the layout has to
    // be told to ask for it again.
    void checkStateSet() override { updateGeometry(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool chosen = isChecked();
        TessivCard::paint(painter, QRectF(rect()), 9, chosen ? theme.mint : theme.raised, std::nullopt);
        FocusRing::paintIfFocused(painter, *this, QRectF(rect()), 9);
        const qreal middle = height() / 2.0;
        painter.setPen(Qt::NoPen);
        // The dot takes the palette of the theme it stands for, not the widget's current one, so
        // it keeps its colour whichever theme is active.
        painter.setBrush(ThemePalette::forTheme(m_theme).accent);
        painter.drawEllipse(QPointF(kPadding + kDot / 2.0, middle), kDot / 2.0, kDot / 2.0);
        painter.setFont(labelFont());
        painter.setPen(chosen ? theme.accent : theme.secondary);
        // These positions follow the sum in sizeHint: the dot spans 11 to 23, the text starts at
        // 30, and the tick comes 7 after the text. Change both together, or the tick runs into the
        // edge.
        const qreal textLeft = kPadding + kDot + kGap;
        const qreal textWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
        painter.drawText(QRectF(textLeft, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (chosen)
            SymbolIcon::paint(painter, QStringLiteral("checkmark"),
                              QRectF(textLeft + textWidth + kGap, middle - kTick / 2.0, kTick, kTick), theme.accent);
    }

    bool event(QEvent* event) override {
        // Colours are read at paint time, so a theme change needs no more than a repaint.
        if (ThemeContext::affectsPalette(event)) update();
        return QAbstractButton::event(event);
    }

private:
    static constexpr int kPadding = 11;
    static constexpr int kDot = 12;
    static constexpr int kGap = 7;
    static constexpr int kTick = 12;

    // Shared by sizeHint and paintEvent, so the width measured is the width drawn.
    QFont labelFont() const { return systemFont(13, isChecked() ? QFont::DemiBold : QFont::Medium); }

    ThemeColor m_theme;
};

// One segment of the language picker.
class Segment final : public QToolButton {
public:
    Segment(const QString& label, QWidget* parent) : QToolButton(parent) {
        setText(label);
        setCheckable(true);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFont(systemFont(13, QFont::Medium));
    }

    // Does not depend on the check state: a label 44 wide gives 72 by 30 either way. The heavier
    // checked label is centred in the same room, so the picker keeps its size when the choice
    // moves.
    QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(text()) + 28, 30}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Only the checked segment gets a fill; the others let the picker's own card show through.
        // The inset of 2 leaves a rim of that card around the fill.
        if (isChecked()) TessivCard::paint(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 7, theme.panel, theme.stroke);
        FocusRing::paintIfFocused(painter, *this, QRectF(rect()).adjusted(2, 2, -2, -2), 7);
        painter.setFont(systemFont(13, isChecked() ? QFont::DemiBold : QFont::Medium));
        painter.setPen(isChecked() ? theme.text : theme.secondary);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    bool event(QEvent* event) override {
        if (ThemeContext::affectsPalette(event)) update();
        return QToolButton::event(event);
    }
};

// The port field's frame: the raised fill, and a signal-coloured line inside
// the outline while the field has the focus.
class FieldFrame final : public QWidget {
public:
    // Takes the field as its child, so the field is destroyed with the frame. No layout is
    // involved: the frame's size is fixed first, then the field is placed from it, 102 wide with
    // 10 free on either side.
    explicit FieldFrame(QLineEdit* field, QWidget* parent) : QWidget(parent), m_field(field) {
        field->setParent(this);
        // The frame draws the field's look; the line edit itself paints no box.
        field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
        field->installEventFilter(this);
        setFixedSize(122, 36);
        field->setGeometry(rect().adjusted(10, 0, -10, 0));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        TessivCard::paint(painter, QRectF(rect()), 8, theme.raised, theme.stroke);
        if (m_field->hasFocus()) {
            painter.setPen(QPen(theme.signal, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6.5, 6.5);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Focus events go to the line edit and not to this frame, which has to see them to draw or
        // remove its focus line. They are only watched: the base class's answer lets the field
        // handle them as usual.
        if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
        return QWidget::eventFilter(watched, event);
    }

    bool event(QEvent* event) override {
        if (ThemeContext::affectsPalette(event)) {
            const ThemePalette theme = ThemeContext::palette(this);
            // The line edit draws its own text from its QPalette, so the theme's colours have to
            // be copied there; repainting the frame alone would leave the typed text and
            // placeholder in the old ones.
            QPalette p = m_field->palette();
            p.setColor(QPalette::Text, theme.text);
            p.setColor(QPalette::PlaceholderText, theme.muted);
            p.setColor(QPalette::Base, Qt::transparent);
            m_field->setPalette(p);
            update();
        }
        return QWidget::event(event);
    }

private:
    QLineEdit* m_field;
};

// Starts without text, because retranslate sets it in the right language later. The parent owns
// the label.
ThemedLabel* label(int size, QFont::Weight weight, PaletteColor color, QWidget* parent, bool wraps = false) {
    auto* result = new ThemedLabel(QString(), color, parent);
    result->setFont(systemFont(size, weight));
    result->setWordWrap(wraps);
    return result;
}

// A card heading: the symbol on a small mint tile, then the title.
QWidget* heading(const QString& symbol, ThemedLabel*& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* tile = new TessivCard(7, PaletteColor(&ThemePalette::mint), row);
    tile->setFixedSize(28, 28);
    tile->setProperty(kDecorationProperty, true);
    auto* tileLayout = new QHBoxLayout(tile);
    // 28 less 5 on either side leaves exactly the 18 of the symbol.
    tileLayout->setContentsMargins(5, 5, 5, 5);
    tileLayout->addWidget(new SymbolView(symbol, &ThemePalette::accent, 18, tile));
    layout->addWidget(tile);
    // `title` is an output: the caller passes a member, which retranslate uses afterwards to set
    // the text.
    title = label(15, QFont::DemiBold, &ThemePalette::text, row);
    title->setProperty(kHeadingProperty, true);
    layout->addWidget(title, 1);
    return row;
}

// A row: the label, at least 4 of space, then the controls.
QHBoxLayout* settingsRow(ThemedLabel* rowLabel) {
    // Has no parent yet; the caller must add it to a card's layout, which then takes ownership.
    // The stretch pushes the controls appended later to the far end.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(rowLabel);
    row->addSpacing(4);
    row->addStretch(1);
    return row;
}

TessivCard* card(QWidget* parent) {
    auto* result = new TessivCard(16, std::nullopt, parent);
    return result;
}

}  // namespace

SettingsScreen::SettingsScreen(AppPreferences& preferences, bool isConnected, bool canCheckForUpdates,
                               std::function<void()> checkForUpdates, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_isConnected(isConnected),
      m_canCheckForUpdates(canCheckForUpdates), m_checkForUpdates(std::move(checkForUpdates)) {
    // The order matters: setText reaches refreshPortState through textChanged, which needs the
    // Save button, and retranslate needs all the labels. Both come from build.
    build();
    m_portField->setText(portFieldText(m_preferences.proxyPort()));
    retranslate();
    refreshPortState();
    connect(&m_preferences, &AppPreferences::languageChanged, this, &SettingsScreen::retranslate);
    // A new theme also goes to retranslate because that is where the chosen option is checked;
    // colours are refreshed by the widgets themselves.
    connect(&m_preferences, &AppPreferences::themeChanged, this, &SettingsScreen::retranslate);
    // A port changed elsewhere updates Save alone. The field is not rewritten, so an entry being
    // typed is kept.
    connect(&m_preferences, &AppPreferences::proxyPortChanged, this, &SettingsScreen::refreshPortState);
}

SettingsScreen::~SettingsScreen() = default;

// Each text is given in both languages at the place of use; a language other than English gets the
// Chinese one.
QString SettingsScreen::text(const char16_t* chinese, const char16_t* english) const {
    return m_preferences.language() == AppLanguage::english ? QString::fromUtf16(english)
                                                            : QString::fromUtf16(chinese);
}

// Runs once, from the constructor. It leaves the translated texts empty, so retranslate has to
// follow before the page is usable.
void SettingsScreen::build() {
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 4, 0);
    stack->setSpacing(16);

    // Appearance and language.
    auto* appearance = card(body);
    auto* appearanceLayout = new QVBoxLayout(appearance);
    appearanceLayout->setContentsMargins(20, 18, 20, 18);
    appearanceLayout->setSpacing(14);
    appearanceLayout->addWidget(heading(QStringLiteral("paintpalette"), m_appearanceTitle, appearance));
    m_themeLabel = label(13, QFont::Medium, &ThemePalette::text, appearance);
    QHBoxLayout* themeRow = settingsRow(m_themeLabel);
    themeRow->setSpacing(0);
    // Exclusive, so a click on the chosen theme keeps it chosen.
    auto* themes = new QButtonGroup(this);
    themes->setExclusive(true);
    for (const ThemeColor theme : kThemes) {
        auto* option = new ThemeOption(theme, appearance);
        themes->addButton(option);
        // Connected to clicked rather than toggled: retranslate checks options through setChecked,
        // which emits toggled, and that must not be written back as a choice of the user.
        connect(option, &QAbstractButton::clicked, this, [this, theme] {
            // Stored on every click, also of the chosen theme.
            m_preferences.setTheme(theme);
        });
        m_themeOptions << option;
        // Puts 8 between two options and nothing before the first, as the row's own spacing is 0.
        if (theme != kThemes.front()) themeRow->addSpacing(8);
        themeRow->addWidget(option);
    }
    chooseOneOfMany({m_themeOptions.begin(), m_themeOptions.end()});
    appearanceLayout->addLayout(themeRow);
    auto* divider = new TessivCard(0, PaletteColor(&ThemePalette::stroke), appearance);
    divider->setFixedHeight(1);
    divider->setProperty(kDecorationProperty, true);
    appearanceLayout->addWidget(divider);
    m_languageLabel = label(13, QFont::Medium, &ThemePalette::text, appearance);
    QHBoxLayout* languageRow = settingsRow(m_languageLabel);
    auto* picker = new TessivCard(9, PaletteColor(&ThemePalette::raised), appearance);
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    m_languages = new QButtonGroup(this);
    m_languages->setExclusive(true);
    // The two names read the same in either language.
    for (const AppLanguage language : {AppLanguage::chinese, AppLanguage::english}) {
        auto* segment = new Segment(language == AppLanguage::english ? QStringLiteral("English")
                                                                      : QStringLiteral("简体中文"),
                                    picker);
        // The ids are 0 for Chinese and 1 for English; languageOption and retranslate find the
        // segments by them.
        m_languages->addButton(segment, static_cast<int>(language == AppLanguage::english));
        pickerLayout->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, language] { m_preferences.setLanguage(language); });
    }
    chooseOneOfMany(m_languages->buttons());
    languageRow->addWidget(picker);
    appearanceLayout->addLayout(languageRow);
    stack->addWidget(appearance);

    // The proxy port.
    auto* proxy = card(body);
    auto* proxyLayout = new QVBoxLayout(proxy);
    proxyLayout->setContentsMargins(20, 18, 20, 18);
    proxyLayout->setSpacing(12);
    proxyLayout->addWidget(heading(QStringLiteral("network"), m_proxyTitle, proxy));
    m_portLabel = label(13, QFont::Medium, &ThemePalette::text, proxy);
    QHBoxLayout* portRow = settingsRow(m_portLabel);
    // Created without a parent because FieldFrame adopts it a few lines below.
    m_portField = new QLineEdit;
    m_portField->setObjectName(QStringLiteral("portField"));
    m_portField->setFrame(false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(14);
    m_portField->setFont(mono);
    m_portField->setAttribute(Qt::WA_MacShowFocusRect, false);
    portRow->addWidget(new FieldFrame(m_portField, proxy));
    portRow->addSpacing(8);
    m_save = new TessivButton(QString(), TessivButtonStyle{false}, proxy);
    m_save->setObjectName(QStringLiteral("savePort"));
    portRow->addWidget(m_save);
    proxyLayout->addLayout(portRow);
    m_portHint = label(12, QFont::Normal, &ThemePalette::muted, proxy, true);
    proxyLayout->addWidget(m_portHint);
    // A widget rather than a bare layout, so that symbol and text can be shown or hidden in one
    // call.
    m_feedbackRow = new QWidget(proxy);
    auto* feedbackLayout = new QHBoxLayout(m_feedbackRow);
    feedbackLayout->setContentsMargins(0, 0, 0, 0);
    feedbackLayout->setSpacing(6);
    m_feedbackSymbol = new SymbolView(QStringLiteral("checkmark.circle"), &ThemePalette::accent, 15, m_feedbackRow);
    feedbackLayout->addWidget(m_feedbackSymbol);
    m_feedbackText = label(12, QFont::Medium, &ThemePalette::accent, m_feedbackRow, true);
    feedbackLayout->addWidget(m_feedbackText, 1);
    proxyLayout->addWidget(m_feedbackRow);
    stack->addWidget(proxy);

    connect(m_portField, &QLineEdit::textEdited, this, [this] {
        // Only the user's own edits clear the outcome of the last save.
        m_feedback.reset();
        refreshPortState();
    });
    // Unlike textEdited, this signal also follows setText, so Save is brought up to date when
    // savePort or showEvent rewrites the field.
    connect(m_portField, &QLineEdit::textChanged, this, [this] { refreshPortState(); });
    // Return works even while Save is disabled; the stored port is then written again and reported
    // as saved.
    connect(m_portField, &QLineEdit::returnPressed, this, &SettingsScreen::savePort);
    connect(m_save, &QPushButton::clicked, this, &SettingsScreen::savePort);

    // Software updates.
    auto* updates = card(body);
    auto* updatesLayout = new QVBoxLayout(updates);
    updatesLayout->setContentsMargins(20, 18, 20, 18);
    updatesLayout->setSpacing(10);
    auto* updatesRow = new QHBoxLayout;
    updatesRow->addWidget(heading(QStringLiteral("arrow.triangle.2.circlepath"), m_updatesTitle, updates), 1);
    m_check = new TessivButton(QString(), TessivButtonStyle{false}, updates);
    m_check->setObjectName(QStringLiteral("checkForUpdates"));
    connect(m_check, &QPushButton::clicked, this, [this] {
        // An empty std::function would throw when called; without a callback the click does
        // nothing.
        if (m_checkForUpdates) m_checkForUpdates();
    });
    updatesRow->addWidget(m_check);
    updatesLayout->addLayout(updatesRow);
    m_version = label(12, QFont::Normal, &ThemePalette::muted, updates);
    m_version->setObjectName(QStringLiteral("installedVersion"));
    updatesLayout->addWidget(m_version);
    m_updateHint = label(12, QFont::Normal, &ThemePalette::muted, updates, true);
    updatesLayout->addWidget(m_updateHint);
    stack->addWidget(updates);
    // Takes up the spare height, so the cards stay together at the top of a tall window.
    stack->addStretch(1);

    QScrollArea* scroll = makeScrollArea(body, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

// The cast holds because build puts only ThemeOption objects into the list; keep it that way. A
// theme without an option gives null.
QAbstractButton* SettingsScreen::themeOption(ThemeColor theme) const {
    for (QAbstractButton* option : m_themeOptions)
        if (static_cast<ThemeOption*>(option)->theme() == theme) return option;
    return nullptr;
}

QAbstractButton* SettingsScreen::languageOption(bool english) const { return m_languages->button(english ? 1 : 0); }

// The connection affects one text, the hint under the port field: while connected it says when a
// change takes effect, otherwise which ports may be entered.
void SettingsScreen::setConnected(bool connected) {
    if (connected == m_isConnected) return;
    m_isConnected = connected;
    retranslate();
}

// Governs the check button and the hint below it together: the hint is visible exactly while the
// button is disabled.
void SettingsScreen::setCanCheckForUpdates(bool canCheck) {
    if (canCheck == m_canCheckForUpdates) return;
    m_canCheckForUpdates = canCheck;
    retranslate();
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored, and leave a half-typed port alone. Otherwise setText also refreshes Save through
// textChanged.
void SettingsScreen::showEvent(QShowEvent* event) {
    // Every visit starts from the stored port.
    if (!event->spontaneous()) m_portField->setText(portFieldText(m_preferences.proxyPort()));
    QWidget::showEvent(event);
}

// Parses the field, stores the outcome and writes the stored port back, so " 08080 " ends up as
// "8080". A blank field stores no port, which is the automatic choice. An invalid entry returns
// early and leaves the stored port as it was.
void SettingsScreen::savePort() {
    const PortEntry entry = PortEntry::parse(m_portField->text());
    if (entry.kind == PortEntry::Kind::invalid) {
        // Nothing stored; the typed text and the focus stay for a correction.
        m_feedback = PortFeedback::invalid;
        // Matters when the save came from the button: the keyboard returns to the text that needs
        // correcting.
        m_portField->setFocus(Qt::OtherFocusReason);
        retranslate();
        return;
    }
    // Read first: saving disables Save, and Qt moves its focus on at once.
    const bool hadKeyboard = m_portField->hasFocus() || m_save->hasFocus();
    m_preferences.setProxyPort(entry.kind == PortEntry::Kind::port ? std::optional(entry.port) : std::nullopt);
    m_portField->setText(portFieldText(m_preferences.proxyPort()));
    // The field is done with, and Save has nothing left to save: the
    // keyboard moves on to the nearest control rather than to nothing.
    if (hadKeyboard) FocusKeeper::handOn(*m_portField);
    m_portField->clearFocus();
    m_feedback = PortFeedback::saved;
    retranslate();
}

// With no stored port, a blank field disables Save and "443" enables it. Text that is not a port,
// such as "abc", enables it too, so that pressing Save can bring up the message with the valid
// range.
void SettingsScreen::refreshPortState() {
    m_save->setEnabled(!portSaveIsRedundant(m_portField->text(), m_preferences.proxyPort()));
}

// Sets everything that depends on language, theme, connection or the last save, and can run again
// at any time after build. It does not touch the text in the port field, so a language change
// keeps what has been typed.
void SettingsScreen::retranslate() {
    const bool english = m_preferences.language() == AppLanguage::english;
    m_appearanceTitle->setText(text(u"外观与语言", u"Appearance and language"));
    m_themeLabel->setText(text(u"主题颜色", u"Theme color"));
    const std::array<QString, 3> names{text(u"淡绿", u"Mint"), text(u"浅蓝", u"Blue"), text(u"浅紫", u"Violet")};
    for (qsizetype index = 0; index < m_themeOptions.size(); ++index) {
        auto* option = static_cast<ThemeOption*>(m_themeOptions[index]);
        option->setText(names[static_cast<std::size_t>(index)]);
        // Qt ignores setChecked(false) on the checked button of an exclusive group; the old choice
        // goes when the new one is checked. From mint to violet, mint stays checked until the loop
        // reaches violet, so the order of the options does not matter.
        option->setChecked(option->theme() == m_preferences.theme());
        option->setAccessibleName(option->text());
    }
    m_languageLabel->setText(text(u"语言", u"Language"));
    // Checking one segment is enough, since the exclusive group unchecks the other. It emits no
    // clicked, so the language is not stored again.
    m_languages->button(english ? 1 : 0)->setChecked(true);
    m_proxyTitle->setText(text(u"代理设置", u"Proxy settings"));
    m_portLabel->setText(text(u"本地代理端口", u"Local proxy port"));
    // Read back from the label, which therefore has to get its new text first.
    m_portField->setAccessibleName(m_portLabel->text());
    m_portField->setPlaceholderText(text(u"自动分配", u"Automatic"));
    m_save->setText(text(u"保存", u"Save"));
    m_portHint->setText(m_isConnected ? text(u"端口更改会在下次连接时生效。留空会自动分配。",
                                             u"Port changes apply on the next connection. Leave blank to choose a "
                                             u"port automatically.")
                                      : text(u"留空会自动分配端口。手动端口范围为 1–65535。",
                                             u"Leave blank for an automatic port, or enter a port from 1 to 65535."));
    // An empty m_feedback equals neither value below, so a hidden row merely keeps its former
    // symbol and text.
    m_feedbackRow->setVisible(m_feedback.has_value());
    if (m_feedback == PortFeedback::saved) {
        m_feedbackSymbol->setSymbol(QStringLiteral("checkmark.circle"));
        m_feedbackSymbol->setColor(&ThemePalette::accent);
        m_feedbackText->setColor(&ThemePalette::accent);
        m_feedbackText->setText(text(u"端口设置已保存。", u"Port setting saved."));
    } else if (m_feedback == PortFeedback::invalid) {
        m_feedbackSymbol->setSymbol(QStringLiteral("exclamationmark.circle"));
        m_feedbackSymbol->setColor(&ThemePalette::warning);
        m_feedbackText->setColor(&ThemePalette::warning);
        m_feedbackText->setText(text(u"请输入 1–65535 之间的整数。", u"Enter a whole number from 1 to 65535."));
    }
    m_updatesTitle->setText(text(u"软件更新", u"Software updates"));
    m_check->setText(text(u"检查更新", u"Check for Updates"));
    m_check->setEnabled(m_canCheckForUpdates);
    const std::optional<QString> version = installedVersionLine(platform::AppInfo::main().values(), english);
    // Without a usable release the label is hidden, so it takes no room in the card.
    m_version->setVisible(version.has_value());
    m_version->setText(version.value_or(QString()));
    m_updateHint->setVisible(!m_canCheckForUpdates);
    m_updateHint->setText(text(u"连接线路后可检查更新。", u"Connect to a node to check for updates."));
    refreshPortState();
}

}  // namespace tessiv
