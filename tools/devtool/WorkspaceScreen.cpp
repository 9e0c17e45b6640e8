// tessiv-devtool screen workspace: the workspace's sidebar and header around
// an empty page, posed at a connection state, page and account.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_WORKSPACE_WIDGETS)

#include "app/PlanIssueSheet.h"
#include "app/WorkspaceHeader.h"
#include "app/WorkspaceRules.h"
#include "app/WorkspaceSidebar.h"
#include "ui/widgets/ThemeContext.h"

#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>

namespace tessiv::devtool {
namespace {

// Shows the workspace's sidebar and header in a chosen state without the real window behind them.
// The callback checks the page and state names first and makes no screen if either is unknown. It
// then builds a WorkspaceFrame and poses it through one apply function, which the navigation
// signals call again, so that sidebar and header move to the same page. With --sheet, a SheetVeil
// holding the plan-issue sheet is laid over the frame.
const QCommandLineOption kPage(QStringLiteral("page"), QStringLiteral("the page shown (its Chinese title; default 首页)"),
                               QStringLiteral("title"), QStringLiteral("首页"));
const QCommandLineOption kWebsite(QStringLiteral("website"), QStringLiteral("show the website row"));
const QCommandLineOption kOpening(QStringLiteral("opening"), QStringLiteral("the website hand-off is running"));
const QCommandLineOption kUnread(QStringLiteral("unread"), QStringLiteral("support has an unread reply"));
const QCommandLineOption kSheet(QStringLiteral("sheet"),
                                QStringLiteral("the plan-issue sheet over the page: noPlan, expired or trafficExhausted"),
                                QStringLiteral("issue"));

// A veil over the workspace with the sheet's content in the middle, as the
// window's sheet shows it.
class SheetVeil final : public QWidget {
public:
    // The sheet arrives without a parent and is owned by the veil from here on, so it is hidden
    // and deleted together with it.
    SheetVeil(PlanIssueSheet* sheet, QWidget* parent) : QWidget(parent), m_sheet(sheet) {
        sheet->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The width is fixed and the height follows from it, so the size has to be set before the
        // position is computed from it.
        m_sheet->resize(PlanIssueSheet::kWidth, m_sheet->heightForWidth(PlanIssueSheet::kWidth));
        // Centred across, but only a third of the free height goes above the sheet. With a veil
        // 790 high and a sheet 400 high, 130 stays above and 260 below.
        m_sheet->move((width() - m_sheet->width()) / 2, (height() - m_sheet->height()) / 3);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor veil = ThemeContext::palette(this).text;
        // A quarter of full opacity lets the workspace show through. The sheet is a child widget
        // and is painted after this, so it is not tinted.
        veil.setAlphaF(0.25);
        painter.fillRect(rect(), veil);
    }

private:
    PlanIssueSheet* m_sheet;
};

// An empty name means that no state was given and counts as disconnected. An unknown name gives no
// value, and the caller then makes no screen.
std::optional<ConnectionState> stateNamed(const QString& name) {
    if (name.isEmpty() || name == u"disconnected") return ConnectionState::disconnected();
    if (name == u"connected") return ConnectionState::connected(QDateTime::currentDateTimeUtc());
    if (name == u"connecting") return ConnectionState::connecting();
    if (name == u"disconnecting") return ConnectionState::disconnecting();
    if (name == u"restorationRequired") return ConnectionState::restorationRequired();
    return std::nullopt;
}

// The workspace frame: sidebar, a one-point divider, the heading over an
// empty canvas.
class WorkspaceFrame final : public QWidget {
public:
    WorkspaceFrame() {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        sidebar = new WorkspaceSidebar(this);
        row->addWidget(sidebar);
        auto* divider = new QWidget(this);
        // This widget only reserves the one-pixel gap in the row; the line itself is drawn by the
        // frame's paintEvent.
        divider->setFixedWidth(1);
        row->addWidget(divider);
        auto* content = new QVBoxLayout;
        content->setContentsMargins(30, 53, 30, 22);
        content->setSpacing(20);
        header = new WorkspaceHeader(this);
        content->addWidget(header);
        // The stretch takes the spare height, which keeps the header at the top of the empty page.
        content->addStretch(1);
        row->addLayout(content, 1);
    }

    WorkspaceSidebar* sidebar;
    WorkspaceHeader* header;

protected:
    void resizeEvent(QResizeEvent*) override {
        for (auto* veil : findChildren<SheetVeil*>(Qt::FindDirectChildrenOnly)) veil->setGeometry(rect());
    }
    void paintEvent(QPaintEvent*) override {
        // Read anew at each paint, so a repaint after a theme change uses the new colours.
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.fillRect(rect(), theme.canvas);
        // Drawn over the canvas, at the place the layout leaves for the divider. This holds only
        // while the sidebar is exactly kWidth wide and the row has no margins or spacing.
        painter.fillRect(QRect(WorkspaceSidebar::kWidth, 0, 1, height()), theme.stroke);
    }
};

const ScreenRegistration screen{
    QStringLiteral("workspace"),
    {QStringLiteral("the workspace's sidebar and header (--page, --website, --opening, --unread)"),
     {QStringLiteral("disconnected"), QStringLiteral("connected"), QStringLiteral("connecting"),
      QStringLiteral("disconnecting"), QStringLiteral("restorationRequired")},
     {kPage, kWebsite, kOpening, kUnread, kSheet},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         const auto page = pageFromRawValue(context.parser.value(kPage));
         if (!page) {
             context.err << "--page: a page's Chinese title (首页, 购买套餐, 我的账户, …)" << Qt::endl;
             return std::nullopt;
         }
         const auto state = stateNamed(context.options.state);
         if (!state) return std::nullopt;
         auto* frame = new WorkspaceFrame;
         const bool demo = context.options.demo;
         // The state is copied into the closure because the connections below keep using it after
         // this callback has returned. It stays the same whatever page is shown.
         const auto apply = [frame, demo, state = *state](Page shown) {
             frame->sidebar->setPage(shown);
             frame->header->setPage(shown);
             frame->header->setConnection(state, demo);
         };
         apply(*page);
         frame->sidebar->setHasWebsite(context.parser.isSet(kWebsite));
         frame->sidebar->setWebsiteState(context.parser.isSet(kOpening), false);
         frame->sidebar->setHasUnreadReply(context.parser.isSet(kUnread));
         if (context.options.signedIn) {
             frame->sidebar->setAccountEmail(demo ? QStringLiteral("preview@example.com")
                                                  : QStringLiteral("someone.with.a.long.address@example.com"));
         }
         // The signal's page goes straight to apply. With the frame as context object, the
         // connection ends when the frame is deleted, so the captured pointer is not used after
         // that.
         QObject::connect(frame->sidebar, &WorkspaceSidebar::pageRequested, frame, apply);
         QObject::connect(frame->sidebar, &WorkspaceSidebar::storeRequested, frame, [apply] { apply(Page::store); });
         QObject::connect(frame->header, &WorkspaceHeader::homeRequested, frame, [apply] { apply(Page::overview); });
         if (context.parser.isSet(kSheet)) {
             const QString issueName = context.parser.value(kSheet);
             // Any name other than noPlan and expired, a misspelt one included, shows the
             // trafficExhausted sheet.
             const SubscriptionPlanIssue issue = issueName == u"noPlan"     ? SubscriptionPlanIssue::noPlan
                                                 : issueName == u"expired" ? SubscriptionPlanIssue::expired
                                                                           : SubscriptionPlanIssue::trafficExhausted;
             // The action follows the issue: an expired plan is renewed, used-up traffic is topped
             // up, and no plan leads to a first purchase.
             const auto action = issue == SubscriptionPlanIssue::expired ? SubscriptionPurchaseAction::renew(3)
                                 : issue == SubscriptionPlanIssue::trafficExhausted
                                     ? SubscriptionPurchaseAction::buyMoreTraffic(3, 107374182400)
                                     : SubscriptionPurchaseAction::purchase();
             auto* sheet = new PlanIssueSheet(issue, action);
             // Created after the sidebar and header, so it is stacked above them. It belongs to no
             // layout, and since it exists before the frame is shown, it appears together with it.
             auto* veil = new SheetVeil(sheet, frame);
             // Closing only hides the veil; the frame still owns it and deletes it at the end.
             QObject::connect(sheet, &PlanIssueSheet::closeRequested, veil, &QWidget::hide);
         }
         ScreenInstance instance;
         instance.widget = frame;
         instance.size = QSize(1140, 790);
         return instance;
     }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
