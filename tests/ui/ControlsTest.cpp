#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/BrandMark.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/OperationFeedbackBanner.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/TextLinkButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include "GrabChecks.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QBuffer>
#include <QEnterEvent>
#include <QFile>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <utility>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

using testing::blend;
using testing::countNear;
using testing::expectColor;
using testing::root;

TEST(TessivButton, OpacityFollowsEnabledThenPressed) {
    struct Case {
        const char* name;
        bool primary;
        bool enabled;
        bool pressed;
        qreal opacity;
    };
    const std::vector<Case> cases = {
        {"primary disabled and pressed", true, false, true, 0.48},
        {"primary disabled", true, false, false, 0.48},
        {"primary pressed", true, true, true, 0.8},
        {"primary at rest", true, true, false, 1.0},
        {"secondary disabled and pressed", false, false, true, 0.48},
        {"secondary pressed", false, true, true, 0.8},
    };
    const QColor white(Qt::white);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = root(white);
        ThemeContext::set(host.get(), ThemePalette::blue());
        auto* button = new TessivButton(u"OK"_s, {c.primary}, host.get());
        button->setGeometry(0, 0, 160, 40);
        button->setEnabled(c.enabled);
        button->setDown(c.pressed);
        EXPECT_EQ(TessivButtonStyle::opacity(c.enabled, c.pressed), c.opacity);
        const QImage image = host->grab().toImage();
        const QColor fill = c.primary ? ThemePalette::blue().accent : ThemePalette::blue().raised;
        expectColor(image, {6, 20}, blend(fill, white, c.opacity));
        // Outside the rounded corner the background shows.
        expectColor(image, {0, 0}, white, 8);
    }
}

TEST(TessivButton, KeepsTheSharedMetrics) {
    TessivButton button(u"Connect"_s, {true});
    EXPECT_GE(button.sizeHint().height(), 40);
    EXPECT_EQ(button.font().pixelSize(), 13);
    EXPECT_EQ(button.font().weight(), QFont::DemiBold);
    const int textWidth = QFontMetrics(button.font()).size(Qt::TextShowMnemonic, button.text()).width();
    EXPECT_EQ(button.sizeHint().width(), textWidth + 30);
}

TEST(TessivButton, BusyLeadsTheTextWithAProgressIndicatorInsideTheButton) {
    auto host = root(Qt::black, {300, 60});
    ThemeContext::set(host.get(), ThemePalette::blue());
    auto* button = new TessivButton(u"Submitting"_s, {true}, host.get());
    const int idle = button->sizeHint().width();
    EXPECT_FALSE(button->isBusy());
    EXPECT_EQ(button->findChild<ProgressSpinner*>(), nullptr);

    button->setBusy(true);
    EXPECT_TRUE(button->isBusy());
    // Room for the indicator and its gap, as a symbol would take.
    EXPECT_EQ(button->sizeHint().width(), idle + 21);
    button->setGeometry(10, 10, button->sizeHint().width(), 40);
    // A hidden host gets its pending resizes as it is grabbed.
    const QImage image = host->grab().toImage();
    const auto* spinner = button->findChild<ProgressSpinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isHidden());
    // The pair is centred: the indicator starts at the padding, mid-height.
    EXPECT_NEAR(spinner->x(), 15, 1);
    EXPECT_NEAR(spinner->y() + spinner->height() / 2.0, 20, 1);
    EXPECT_TRUE(button->rect().contains(spinner->geometry()));
    EXPECT_TRUE(spinner->property(kDecorationProperty).toBool());
    // It draws in the label's white over the accent fill.
    EXPECT_GT(countNear(image.copy(QRect(button->pos() + spinner->pos(), spinner->size())), Qt::white, 60), 0);

    // A longer text moves it to stay beside the centred label.
    button->setText(u"Submitting the request"_s);
    button->setGeometry(10, 10, button->sizeHint().width(), 40);
    host->grab();
    EXPECT_NEAR(spinner->x(), 15, 1);

    button->setBusy(false);
    EXPECT_FALSE(button->isBusy());
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(button->sizeHint().width(),
              QFontMetrics(button->font()).size(Qt::TextShowMnemonic, button->text()).width() + 30);
}

TEST(TessivCard, FollowsAThemeSwitchUnlessItsFillIsFixed) {
    const QColor black(Qt::black);
    const QColor fixed = QColor::fromRgb(0x123456);
    auto host = root(black, {330, 80});
    auto* plain = new TessivCard(12, std::nullopt, host.get());
    auto* raised = new TessivCard(12, PaletteColor{&ThemePalette::raised}, host.get());
    auto* explicitFill = new TessivCard(12, QColor(fixed), host.get());
    plain->setGeometry(0, 0, 100, 60);
    raised->setGeometry(110, 0, 100, 60);
    explicitFill->setGeometry(220, 0, 100, 60);

    for (const ThemePalette* theme : {&ThemePalette::green(), &ThemePalette::violet(), &ThemePalette::blue()}) {
        ThemeContext::set(host.get(), *theme);
        const QImage image = host->grab().toImage();
        expectColor(image, {50, 30}, theme->panel);
        expectColor(image, {50, 0}, theme->stroke);  // the border, drawn inside the edge
        expectColor(image, {0, 30}, theme->stroke);
        expectColor(image, {160, 30}, theme->raised);
        expectColor(image, {270, 30}, fixed);
        expectColor(image, {270, 0}, theme->stroke);
        // Outside the rounded corner the background shows.
        expectColor(image, {0, 0}, black, 40);
    }
}

TEST(TessivCard, OutsideAnyThemedTreeDrawsWithGreen) {
    auto host = root(Qt::black);
    auto* card = new TessivCard(0, std::nullopt, host.get());
    card->setGeometry(0, 0, 50, 50);
    EXPECT_EQ(ThemeContext::palette(card), ThemePalette::green());
    expectColor(host->grab().toImage(), {25, 0}, ThemePalette::green().stroke);

    // A card moved into a themed tree takes that tree's palette.
    auto themed = root(Qt::black);
    ThemeContext::set(themed.get(), ThemePalette::violet());
    card->setParent(themed.get());
    card->setGeometry(0, 0, 50, 50);
    card->show();
    expectColor(themed->grab().toImage(), {25, 0}, ThemePalette::violet().stroke);
}

TEST(PageLoadingCard, IsOneLabelledProgressIndicatorOnARaisedCard) {
    auto host = root(Qt::black, {400, 120});
    ThemeContext::set(host.get(), ThemePalette::violet());
    auto* card = new PageLoadingCard(u"Loading nodes…"_s, host.get());
    card->setGeometry(0, 0, 400, card->sizeHint().height());
    EXPECT_GE(card->minimumHeight(), 92);
    EXPECT_EQ(card->radius(), 16);
    EXPECT_EQ(card->fillColor(), ThemePalette::violet().raised);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"Loading nodes…"_s);
    EXPECT_EQ(accessible->childCount(), 0);

    card->setTitle(u"<b>Other</b>"_s);
    EXPECT_EQ(card->title(), u"<b>Other</b>"_s);
    const auto labels = card->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
    EXPECT_EQ(labels.front()->font().pixelSize(), 14);
}

class SidebarRow : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = root(Qt::black, {240, 42});
        ThemeContext::set(m_host.get(), ThemePalette::blue());
    }

    NavigationLinkButton* makeRow(bool selected, bool unread) {
        auto* row = new NavigationLinkButton(u"Support"_s, u"clock"_s, selected, unread, {}, m_host.get());
        row->setGeometry(0, 0, 240, 42);
        return row;
    }

    static void hover(QWidget* widget) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(widget, &enter);
    }

    // A point with background only: right of the title, left of the marker.
    QColor background() const { return m_host->grab().toImage().pixelColor(200, 4); }

    std::unique_ptr<QWidget> m_host;
};

TEST_F(SidebarRow, SelectionFillWinsOverTheHoverTint) {
    auto* row = makeRow(true, false);
    hover(row);
    EXPECT_TRUE(row->isHovering());
    expectColor(m_host->grab().toImage(), {200, 4}, ThemePalette::blue().selection);
    // The selection marker in the signal colour.
    expectColor(m_host->grab().toImage(), {240 - 11 - 2, 21}, ThemePalette::blue().signal);
}

TEST_F(SidebarRow, UnselectedRowHasNoBackgroundUntilHovered) {
    auto* row = makeRow(false, false);
    expectColor(m_host->grab().toImage(), {200, 4}, Qt::black);
    hover(row);
    expectColor(m_host->grab().toImage(), {200, 4}, blend(ThemePalette::blue().panel, Qt::black, 0.55));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovering());
    expectColor(m_host->grab().toImage(), {200, 4}, Qt::black);
}

TEST_F(SidebarRow, AccessibilityCarriesSelectionAndTheUnreadValueInTheRowsLanguage) {
    auto* row = makeRow(true, false);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().selected);
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());

    row->setHasUnreadReply(true);
    EXPECT_EQ(accessible->text(QAccessible::Value), u"有未读客服回复"_s);
    m_host->setLocale(QLocale(QLocale::English));
    EXPECT_EQ(accessible->text(QAccessible::Value), u"Unread support replies"_s);
    // The unread dot shows in its fixed red.
    EXPECT_GT(countNear(m_host->grab().toImage(), QColor::fromRgb(0xC93642), 6), 10);

    row->setSelected(false);
    EXPECT_FALSE(accessible->state().selected);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"Support"_s);
}

TEST_F(SidebarRow, ClickRunsTheAction) {
    int calls = 0;
    auto* row = new NavigationLinkButton(u"Home"_s, u"clock"_s, false, false, [&] { ++calls; }, m_host.get());
    row->click();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(row->height(), 42);
}

TEST(BrandMark, FallbackSymbolIsGreenWhateverTheTheme) {
    for (const ThemePalette* theme : {&ThemePalette::blue(), &ThemePalette::violet()}) {
        auto host = root(Qt::white, {50, 50});
        ThemeContext::set(host.get(), *theme);
        auto* mark = new BrandMark(50, std::nullopt, host.get());
        EXPECT_FALSE(mark->showsLogo());
        EXPECT_EQ(mark->symbolSize(), 26);
        EXPECT_EQ(mark->size(), QSize(50, 50));
        const QImage image = host->grab().toImage();
        EXPECT_GT(countNear(image, Theme::accent(), 3), 20);
        EXPECT_EQ(countNear(image, theme->accent, 3), 0);
    }
}

TEST(BrandMark, LogoFillsTheSquareKeepingItsAspect) {
    QImage wide(40, 20, QImage::Format_RGB32);
    wide.fill(QColor::fromRgb(0xAA2211));
    auto host = root(Qt::white, {50, 50});
    auto* mark = new BrandMark(50, wide, host.get());
    EXPECT_TRUE(mark->showsLogo());
    const QImage image = host->grab().toImage();
    for (const QPoint corner : {QPoint(0, 0), QPoint(49, 0), QPoint(0, 49), QPoint(49, 49)}) {
        expectColor(image, corner, QColor::fromRgb(0xAA2211));
    }
}

TEST(BrandMark, MissingOrCorruptLogoGivesNothingAndTheRealOneLoads) {
    QTemporaryDir dir;
    const QString corrupt = dir.filePath(u"logo.png"_s);
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n not really");
    file.close();
    EXPECT_FALSE(BrandMark::loadLogo(corrupt).has_value());
    EXPECT_FALSE(BrandMark::loadLogo(dir.filePath(u"absent.png"_s)).has_value());

    const auto logo = BrandMark::loadLogo(testing::buildApplicationDirectory() + u"/share/tessiv/logo.png"_s);
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->width(), logo->height());
}

// The size limit holds at its edge: a PNG padded to exactly the limit loads,
// one byte more is refused.
TEST(BrandMark, ALogoAtTheSizeLimitLoadsAndOneByteMoreIsRefused) {
    QTemporaryDir dir;
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(QColor::fromRgb(0x2266CC));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "png"));
    for (const auto& [extra, loads] : {std::pair{qint64(0), true}, std::pair{qint64(1), false}}) {
        SCOPED_TRACE(extra);
        const QString path = dir.filePath(u"logo-%1.png"_s.arg(extra));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        // Bytes after the image's end are ignored by the reader, not by the limit.
        ASSERT_TRUE(file.resize(BrandMark::kMaximumLogoSize + extra));
        file.close();
        EXPECT_EQ(BrandMark::loadLogo(path).has_value(), loads);
    }
}

// The file is named logo.png whatever it holds: PNG goes the quick way,
// any other readable format is still recognised from its content.
TEST(BrandMark, LogoLoadsWhateverImageFormatTheFileHolds) {
    QTemporaryDir dir;
    for (const char* format : {"png", "bmp", "jpg"}) {
        SCOPED_TRACE(format);
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(QColor::fromRgb(0x2266CC));
        const QString path = dir.filePath(QString::fromLatin1(format) + u"-logo.png"_s);
        ASSERT_TRUE(picture.save(path, format));
        const auto logo = BrandMark::loadLogo(path);
        ASSERT_TRUE(logo.has_value());
        EXPECT_EQ(logo->size(), QSize(24, 16));
        const QColor centre = logo->pixelColor(12, 8);
        EXPECT_NEAR(centre.red(), 0x22, 4);
        EXPECT_NEAR(centre.green(), 0x66, 4);
        EXPECT_NEAR(centre.blue(), 0xCC, 4);
    }
}

TEST(SymbolIcon, KnowsEveryScreensSymbolsBeforeAnyScreenIsBuiltAndTakesNewOnes) {
    // The banners' own, then a few of each screen's: one table, one drawing per name.
    for (const auto& name :
         {u"clock"_s, u"checkmark.circle.fill"_s, u"exclamationmark.triangle.fill"_s, u"exclamationmark.circle.fill"_s,
          u"infinity"_s, u"arrow.clockwise"_s, u"arrow.up.right"_s, u"person"_s, u"bell"_s, u"chevron.right"_s,
          u"chevron.left"_s, u"ticket"_s, u"eye.slash"_s, u"power"_s, u"globe"_s, u"speedometer"_s,
          u"xmark.circle.fill"_s, u"headset"_s, u"bubble.left.fill"_s, u"arrow.down.to.line"_s, u"info.circle"_s,
          u"questionmark.circle"_s, u"xmark.circle"_s, u"arrow.down.up"_s, u"receipt"_s}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(SymbolIcon::contains(name));
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SymbolIcon::paint(painter, name, QRectF(0, 0, 20, 20), Qt::red);
        painter.end();
        EXPECT_GT(countNear(image, Qt::red, 10), 10);
    }
    EXPECT_FALSE(SymbolIcon::contains(u"test.square"_s));
    SymbolIcon::registerSymbol(u"test.square"_s, [](QPainter& p, const QRectF& box, const QColor& c) { p.fillRect(box, c); });
    EXPECT_TRUE(SymbolIcon::contains(u"test.square"_s));
}

TEST(TextLinkButton, DrawsItsTitleInThePaletteColourOrTheDestructiveOne) {
    struct Case {
        const char* name;
        TextLinkLook look;
        PaletteColor drawn;  // null: the destructive colour
    };
    const Case cases[] = {
        {"accent", {}, &ThemePalette::accent},
        {"secondary", {.color = &ThemePalette::secondary}, &ThemePalette::secondary},
        {"destructive", {.destructive = true}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const ThemePalette* theme : {&ThemePalette::green(), &ThemePalette::violet()}) {
            auto host = root(Qt::white, {200, 40});
            ThemeContext::set(host.get(), *theme);
            auto* link = new TextLinkButton(u"Cancel Order"_s, QString(), c.look, host.get());
            link->setFont(systemFont(20, QFont::Bold));
            link->setGeometry(QRect(QPoint(0, 0), link->sizeHint()));
            const QColor expected = c.drawn ? theme->*c.drawn : TessivButtonStyle::destructiveColor();
            const QImage image = host->grab().toImage();
            EXPECT_GT(countNear(image, expected, 24), 20);
            // No other candidate colour, where it differs plainly, stands in for it.
            for (const QColor& other : {theme->accent, theme->secondary, TessivButtonStyle::destructiveColor()}) {
                const int distance = std::abs(other.red() - expected.red()) + std::abs(other.green() - expected.green()) +
                                     std::abs(other.blue() - expected.blue());
                if (distance > 90) {
                    EXPECT_LT(countNear(image, other, 8), 5);
                }
            }
        }
    }
}

TEST(SymbolView, KeepsItsDrawingInsideItsPaddingInAFixedOrPaletteColour) {
    auto host = root(Qt::white, {60, 60});
    ThemeContext::set(host.get(), ThemePalette::green());
    auto* symbol = new SymbolView(u"info.circle"_s, &ThemePalette::accent, 20, host.get());
    symbol->setPadding(4);
    EXPECT_EQ(symbol->size(), QSize(28, 28));
    const auto inPadding = [](const QImage& image) {
        int marked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((x < 4 || y < 4 || x >= 24 || y >= 24) && image.pixelColor(x, y) != QColor(Qt::white)) ++marked;
        return marked;
    };
    const QImage drawn = symbol->grab().toImage();
    EXPECT_GT(countNear(drawn, ThemePalette::green().accent, 24), 10);
    EXPECT_EQ(inPadding(drawn), 0);
    symbol->setFixedColor(TessivButtonStyle::destructiveColor());
    EXPECT_GT(countNear(symbol->grab().toImage(), TessivButtonStyle::destructiveColor(), 24), 10);
    EXPECT_EQ(countNear(symbol->grab().toImage(), ThemePalette::green().accent, 8), 0);
    symbol->setFixedColor(std::nullopt);
    EXPECT_GT(countNear(symbol->grab().toImage(), ThemePalette::green().accent, 24), 10);
}

TEST(OperationFeedbackBanner, ShowsPlainTextWithTheKindsSymbolAndTint) {
    struct Case {
        OperationFeedback::Kind kind;
        QString symbol;
        QColor tint;
    };
    const ThemePalette& theme = ThemePalette::violet();
    const std::vector<Case> cases = {
        {OperationFeedback::Kind::progress, u"clock"_s, theme.accent},
        {OperationFeedback::Kind::success, u"checkmark.circle.fill"_s, theme.accent},
        {OperationFeedback::Kind::warning, u"exclamationmark.triangle.fill"_s, theme.warning},
        {OperationFeedback::Kind::error, u"exclamationmark.circle.fill"_s, theme.warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol.toStdString());
        EXPECT_EQ(OperationFeedbackBanner::symbolName(c.kind), c.symbol);
        EXPECT_EQ(OperationFeedbackBanner::tint(c.kind, theme), c.tint);
        auto host = root(Qt::white, {420, 120});
        ThemeContext::set(host.get(), theme);
        auto* banner = new OperationFeedbackBanner(host.get());
        banner->setGraphicsEffect(nullptr);
        banner->setFeedback(OperationFeedback::make(u"<b>node</b>"_s, c.kind));
        banner->move(0, 0);
        EXPECT_EQ(banner->text(), u"<b>node</b>"_s);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(banner)->text(QAccessible::Name), u"<b>node</b>"_s);
        EXPECT_TRUE(banner->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QImage image = host->grab().toImage();
        EXPECT_GT(countNear(image, c.tint, 4), 15);
        expectColor(image, {banner->width() / 2, 0}, blend(c.tint, theme.panel, 0.28), 3);
    }
}

TEST(ScrollArea, ScrollsVerticallyOnlyWhenTheContentOverflows) {
    auto* content = new QWidget;
    content->setMinimumHeight(600);
    std::unique_ptr<QScrollArea> area(makeScrollArea(content));
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(area->widgetResizable());
    area->resize(200, 200);
    area->show();
    QCoreApplication::processEvents();
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    area->resize(200, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
}

TEST(ThemedLabel, IsPlainTextInAPaletteColourThatFollowsTheTheme) {
    auto host = root(Qt::white);
    auto* label = new ThemedLabel(u"<i>x</i>"_s, &ThemePalette::secondary, host.get());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), ThemePalette::green().secondary);
    ThemeContext::set(host.get(), ThemePalette::violet());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), ThemePalette::violet().secondary);

    // Built inside a tree that joins the themed window later.
    auto* card = new TessivCard(8);
    auto* inner = new ThemedLabel(u"y"_s, &ThemePalette::accent, card);
    card->setParent(host.get());
    host->show();
    EXPECT_EQ(inner->palette().color(QPalette::WindowText), ThemePalette::violet().accent);
}

}  // namespace
}  // namespace tessiv
