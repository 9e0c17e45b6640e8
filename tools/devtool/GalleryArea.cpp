// tessiv-devtool gallery [--theme mint|blue|violet] [--lang zh-Hans|en] --out FILE.png
// Draws every shared control and the four banner kinds into one picture.
#include "DevtoolArea.h"
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_UI_WIDGETS)

#include "appdir/ApplicationDirectory.h"
#include "ui/AppPreferences.h"
#include "ui/Localization.h"
#include "ui/OperationFeedback.h"
#include "ui/widgets/BrandMark.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/OperationFeedbackBanner.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/SupportTicketUnreadDot.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

using tessiv::L;
using Kind = tessiv::OperationFeedback::Kind;

// Defined ahead of the registration at the end, which copies it: objects in one source file are
// initialised from top to bottom.
const QString kUsage = QStringLiteral("[--theme mint|blue|violet] [--lang zh-Hans|en] --out FILE.png");

// Background of the picture. It looks the palette up on each paint, so a theme set after the
// controls were built still applies.
class Canvas : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), tessiv::ThemeContext::palette(this).canvas);
    }
};

// The colour is named by a pointer to a palette member rather than a fixed value, so a heading can
// be made before a theme is chosen.
tessiv::ThemedLabel* heading(const QString& text) {
    auto* label = new tessiv::ThemedLabel(text, &tessiv::ThemePalette::muted);
    label->setFont(tessiv::systemFont(11, QFont::DemiBold));
    return label;
}

QWidget* row(std::initializer_list<QWidget*> widgets) {
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Adding a widget to the layout makes the container its parent, so callers can pass freshly
    // created widgets and need not delete them.
    for (QWidget* widget : widgets) layout->addWidget(widget, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the widgets stay together at the left instead of spreading out.
    layout->addStretch();
    return container;
}

// Builds the whole tree and returns its root without a parent, so the caller owns it. No theme is
// set here; that is up to the caller.
QWidget* buildGallery(const QLocale& locale) {
    auto* canvas = new Canvas;
    // Set before children are added, so those that read their locale from the parent get the right
    // one. Widgets made without a parent take texts already translated through L.
    canvas->setLocale(locale);
    auto* column = new QVBoxLayout(canvas);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto* disabled = new tessiv::TessivButton(L(QStringLiteral("创建订单"), locale), {true});
    // Disabled and pressed are forced by hand, since nobody operates the buttons in a still
    // picture. setDown changes the look without triggering a click.
    disabled->setEnabled(false);
    auto* pressed = new tessiv::TessivButton(L(QStringLiteral("重试"), locale), {true});
    pressed->setDown(true);
    column->addWidget(heading(QStringLiteral("TessivButtonStyle")));
    column->addWidget(row({new tessiv::TessivButton(L(QStringLiteral("连接节点"), locale), {true}),
                           new tessiv::TessivButton(L(QStringLiteral("刷新"), locale), {false}), pressed, disabled}));

    column->addWidget(heading(QStringLiteral("tessivCard / PageLoadingCard")));
    auto* plain = tessiv::TessivCard::wrap(new tessiv::ThemedLabel(L(QStringLiteral("当前节点"), locale),
                                                                   &tessiv::ThemePalette::text),
                                           14);
    // Replaces the margins on the layout inside the card, so it relies on wrap() having installed
    // one.
    plain->layout()->setContentsMargins(16, 12, 16, 12);
    auto* filled = tessiv::TessivCard::wrap(new tessiv::ThemedLabel(L(QStringLiteral("智能分流"), locale),
                                                                    &tessiv::ThemePalette::accent),
                                            14, tessiv::PaletteColor{&tessiv::ThemePalette::mint});
    filled->layout()->setContentsMargins(16, 12, 16, 12);
    column->addWidget(row({plain, filled}));
    column->addWidget(new tessiv::PageLoadingCard(L(QStringLiteral("正在读取订阅节点…"), locale)));

    column->addWidget(heading(QStringLiteral("NavigationLinkButton")));
    auto* sidebar = new QWidget;
    // A fixed width lets the links fill a sidebar-like column; the stretch in row() would
    // otherwise leave them only their preferred width.
    sidebar->setFixedWidth(240);
    auto* rows = new QVBoxLayout(sidebar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    // The two trailing flags are each shown on once: the first in this row, the second in the
    // last, with both off between them.
    rows->addWidget(new tessiv::NavigationLinkButton(L(QStringLiteral("首页"), locale), QStringLiteral("clock"), true, false));
    rows->addWidget(new tessiv::NavigationLinkButton(L(QStringLiteral("节点线路"), locale), QStringLiteral("infinity"), false, false));
    rows->addWidget(new tessiv::NavigationLinkButton(L(QStringLiteral("在线客服"), locale),
                                                     QStringLiteral("exclamationmark.circle.fill"), false, true));
    column->addWidget(row({sidebar, new tessiv::BrandMark(50), new tessiv::BrandMark(50, std::nullopt),
                           new tessiv::SupportTicketUnreadDot}));

    column->addWidget(heading(QStringLiteral("OperationFeedback")));
    // One entry per banner kind. The messages are passed on untranslated, unlike the texts above
    // that go through L.
    const std::pair<Kind, QString> banners[] = {
        {Kind::progress, QStringLiteral("正在准备连接…")},
        {Kind::success, QStringLiteral("支付成功")},
        {Kind::warning, QStringLiteral("当前系统代理已被更改，请重新连接。")},
        {Kind::error, QStringLiteral("代理服务已停止，请重新连接。")},
    };
    for (const auto& [kind, message] : banners) {
        // Made inside the canvas so that the text follows its locale.
        auto* banner = new tessiv::OperationFeedbackBanner(canvas);
        banner->setFeedback(tessiv::OperationFeedback::make(message, kind));
        // The size is fixed only after the feedback is set, because the hint has to account for
        // the message. This also stops the column from widening the banner.
        banner->setFixedSize(banner->sizeHint());
        column->addWidget(banner);
    }
    // Collects the height left over when the window is taller than the content, keeping the
    // controls at the top.
    column->addStretch();
    return canvas;
}

// Draws the picture without showing a window. Returns 2 for bad arguments, 1 when the file cannot
// be written and 0 otherwise.
int gallery(const QStringList& arguments) {
    static int argc = 1;
    static char name[] = "tessiv-devtool";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // The logo comes from the build's application directory beside tools/.
    tessiv::devtool::useBuildApplicationDirectory();

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("theme"), QStringLiteral("mint, blue or violet"), QStringLiteral("theme"),
                      QStringLiteral("mint")});
    parser.addOption({QStringLiteral("lang"), QStringLiteral("zh-Hans or en"), QStringLiteral("lang"),
                      QStringLiteral("zh-Hans")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("picture to write (PNG)"), QStringLiteral("file")});
    QTextStream err(stderr);
    // parse() takes the first entry as the program name, hence the added "gallery"; without it the
    // first real argument would be lost. Unlike process() it returns on an error, which leaves the
    // message and status to this function.
    if (!parser.parse(QStringList{QStringLiteral("gallery")} + arguments) || !parser.isSet(QStringLiteral("out"))) {
        err << "usage: tessiv-devtool gallery " << kUsage << '\n';
        return 2;
    }
    const auto theme = tessiv::themeColorFromRaw(parser.value(QStringLiteral("theme")));
    if (!theme) {
        err << "unknown theme: " << parser.value(QStringLiteral("theme")) << '\n';
        return 2;
    }
    const auto language = tessiv::devtool::interfaceLocale(parser.value(QStringLiteral("lang")));
    if (!language) {
        err << "unknown language: " << parser.value(QStringLiteral("lang")) << '\n';
        return 2;
    }
    const QLocale locale = *language;

    QWidget* canvas = buildGallery(locale);
    // Has to come before the measuring and drawing below, so that both see the chosen palette.
    tessiv::ThemeContext::set(canvas, tessiv::ThemePalette::forTheme(*theme));
    // Only the width has a minimum: a hint of 480 by 900 becomes 560 by 900.
    canvas->resize(canvas->sizeHint().expandedTo(QSize(560, 0)));
    // A widget is normally polished when first shown, which never happens here, so the final style
    // is applied explicitly.
    canvas->ensurePolished();
    const QImage picture = canvas->grab().toImage();
    // The tree has no parent to delete it. Freeing it here covers both outcomes of the save and
    // happens while the application object still exists.
    delete canvas;
    // The format is given explicitly, so the file is a PNG whatever its extension.
    if (!picture.save(parser.value(QStringLiteral("out")), "PNG")) {
        err << "cannot write " << parser.value(QStringLiteral("out")) << '\n';
        return 1;
    }
    return 0;
}

const tessiv::devtool::AreaRegistration registration{QStringLiteral("gallery"), kUsage, gallery};

// The same controls as a screen, to try the screen host's commands on.
const tessiv::devtool::ScreenRegistration screen{
    QStringLiteral("gallery"),
    {QStringLiteral("every shared control and the four banner kinds"),
     {},
     {},
     [](tessiv::devtool::ScreenContext& context) -> std::optional<tessiv::devtool::ScreenInstance> {
         tessiv::devtool::ScreenInstance instance;
         instance.widget = buildGallery(context.options.locale);
         // A starting size for the window; unlike the picture, it is not derived from the size
         // hint.
         instance.size = QSize(640, 760);
         return instance;
     }}};

}  // namespace

#endif
