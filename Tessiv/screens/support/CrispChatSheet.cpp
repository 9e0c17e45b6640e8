/*
 * Runs the chat page in a dialog and turns what the page reports into a phase, which decides
 * whether the overlay covers the page and what it shows. buildView() takes a view from the chat
 * module, starts the timeout and loads the URL; reports come back through the host methods, pass
 * the policy or phaseAfter(), and reach setPhase(). An event filter on the view's widgets notes
 * real presses in m_gate, which acceptNavigation() spends before it hands a link to the system. A
 * retry discards the view and builds another.
 */
#include "screens/support/CrispChatSheet.h"

#include "desktop/UrlOpener.h"
#include "screens/store/CommerceMessage.h"
#include "screens/support/ChatModule.h"
#include "screens/support/SupportSymbols.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemedLabel.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tessiv {

namespace {

// Milliseconds since the first call, from a clock that does not follow changes of the system time.
// Only differences between two calls mean anything, which is all m_gate needs.
qint64 steadyNowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

}  // namespace

// The policy reads its host from m_url, not from the parameter, which has been moved from by then.
// This relies on m_url being declared before m_policy.
CrispChatSheet::CrispChatSheet(QUrl url, platform::UrlOpener& opener, std::optional<QLocale> locale, QWidget* parent)
    : QDialog(parent),
      m_url(std::move(url)),
      m_opener(opener),
      m_locale(std::move(locale)),
      m_policy(m_url.host()) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    setWindowTitle(L(QStringLiteral("Crisp 在线客服"), m_locale));

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(10);
    m_title = new ThemedLabel(L(QStringLiteral("Crisp 在线客服"), m_locale), &ThemePalette::text, this);
    m_title->setFont(systemFont(17, QFont::DemiBold));
    m_title->setProperty(kHeadingProperty, true);
    m_title->setAccessibleName(m_title->text());
    header->addWidget(m_title);
    header->addStretch(1);
    m_browser = new TessivButton(L(QStringLiteral("浏览器打开"), m_locale), TessivButtonStyle{false}, this);
    m_browser->setSymbol(QStringLiteral("arrow.up.right"));
    m_close = new TessivButton(L(QStringLiteral("关闭"), m_locale), TessivButtonStyle{false}, this);
    for (TessivButton* button : {m_browser, m_close}) {
        button->setAccessibleName(button->text());
        header->addWidget(button);
    }
    frame->addLayout(header);
    m_area = new QWidget(this);
    // The view and the overlay lie in m_area without a layout, so eventFilter() has to see its
    // resizes to give them their size.
    m_area->installEventFilter(this);
    frame->addWidget(m_area, 1);

    m_overlay = new QWidget(m_area);
    m_overlay->setAutoFillBackground(true);
    auto* overlay = new QVBoxLayout(m_overlay);
    overlay->setContentsMargins(20, 20, 20, 20);
    m_loading = new QWidget(m_overlay);
    auto* loading = new QVBoxLayout(m_loading);
    loading->setSpacing(10);
    loading->addStretch(1);
    auto* spinner = new ProgressSpinner(22, m_loading);
    spinner->setProperty(kDecorationProperty, true);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addWidget(new ThemedLabel(L(QStringLiteral("正在打开客服对话…"), m_locale), &ThemePalette::secondary,
                                       m_loading),
                       0, Qt::AlignHCenter);
    loading->addStretch(1);
    overlay->addWidget(m_loading);
    m_failed = new CommerceMessage(QStringLiteral("exclamationmark.circle"), L(QStringLiteral("无法加载对话"), m_locale),
                                   L(QStringLiteral("请重试，或在浏览器中打开客服。"), m_locale), [this] {
                                       m_retry = new TessivButton(L(QStringLiteral("重试"), m_locale),
                                                                  TessivButtonStyle{true});
                                       m_retry->setAccessibleName(m_retry->text());
                                       connect(m_retry, &QPushButton::clicked, this, &CrispChatSheet::retry);
                                       return m_retry;
                                   }, m_overlay);
    overlay->addWidget(m_failed, 0, Qt::AlignCenter);

    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    m_timeout->setInterval(kTimeoutMs);
    connect(m_timeout, &QTimer::timeout, this, [this] {
        // The stop is no failure to phaseAfter(), whether reported as stopped or as an abort, so
        // the phase is set here by hand.
        if (m_view) m_webView->stop();
        setPhase(CrispLoadPhase::failed);
    });
    connect(m_browser, &QPushButton::clicked, this, [this] { m_opener.open(m_url); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    applyTheme();
    buildView();
    // The phase starts as loading, and setPhase() ignores an equal phase, so the first state of
    // the overlay must be applied directly.
    syncOverlay();
}

CrispChatSheet::~CrispChatSheet() {
    // The page goes while the sheet it reports to is still whole.
    delete m_view;
}

TessivButton* CrispChatSheet::retryButton() const { return m_failed->isVisible() ? m_retry : nullptr; }

void CrispChatSheet::discardView() {
    // m_view is a guarded pointer and m_webView a plain one that dies with it, so m_view is the
    // one to test before either is used.
    if (!m_view) return;
    // Deletion waits for the event loop; detaching first keeps the old page from reporting into
    // the phase of its successor.
    m_webView->detach();
    m_view->hide();
    m_view->deleteLater();
    m_view = nullptr;
    m_webView = nullptr;
}

void CrispChatSheet::buildView() {
    discardView();
    m_webView = ChatModule::createView(m_area, *this);
    if (!m_webView) {
        setPhase(CrispLoadPhase::failed);
        return;
    }
    m_view = m_webView->widget();
    m_view->setGeometry(m_area->rect());
    watchInput(m_view);
    m_view->show();
    // A new child lies above its older siblings, so the overlay must be raised again to cover the
    // view.
    m_overlay->raise();
    // Started before the load, so that a report arriving from within load() can already stop it.
    // Starting it again also gives a retry the full 60 seconds.
    m_timeout->start();
    m_webView->load(m_url);
}

bool CrispChatSheet::acceptNavigation(const QUrl& url, CrispNavigationPolicy::Frame frame, bool linkActivated) {
    const auto decision = m_policy.decide({url, frame, linkActivated});
    if (decision == CrispNavigationPolicy::Decision::allow) return true;
    // The press is spent only on a navigation that would really open: after a press at 5000 ms a
    // link at 5400 opens, and another at 5500 does not. A plain cancel leaves the press in place.
    if (decision == CrispNavigationPolicy::Decision::cancelAndOpen && m_gate.consume(steadyNowMs())) m_opener.open(url);
    return false;
}

void CrispChatSheet::newWindowRequested(const QUrl& url, bool userInitiated) {
    // Frame::none is never allowed by the policy, so the outcome is either to open the address in
    // the system or to drop it.
    const CrispNavigationPolicy::Navigation navigation{url, CrispNavigationPolicy::Frame::none, userInitiated};
    if (m_policy.decide(navigation) == CrispNavigationPolicy::Decision::cancelAndOpen) m_opener.open(url);
}

void CrispChatSheet::contentProcessEnded() { setPhase(CrispLoadPhase::failed); }

// Qt delivers input to the innermost widget, so the filter goes on the whole tree below the view.
// Installing it twice on one object does no harm, because Qt only moves it to the front.
void CrispChatSheet::watchInput(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) watchInput(child);
    }
}

bool CrispChatSheet::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        // The children of m_area are the overlay and the view. Presses on the overlay must not
        // count, and buildView() watches the view itself.
        if (watched == m_area) break;
        // The child may still be under construction when this event comes, so only its QObject
        // side may be used here.
        if (QObject* added = static_cast<QChildEvent*>(event)->child(); added && added->isWidgetType()) {
            watchInput(added);
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
        // A script cannot make a Qt input event: this is the user's own.
        if (m_view && watched != m_area) m_gate.notePress(steadyNowMs());
        break;
    case QEvent::Resize:
        if (watched == m_area) {
            if (m_view) m_view->setGeometry(m_area->rect());
            m_overlay->setGeometry(m_area->rect());
        }
        break;
    default: break;
    }
    // Events are only observed; the page still gets each press that was noted.
    return QDialog::eventFilter(watched, event);
}

void CrispChatSheet::loadingChanged(const CrispLoadEvent& event) {
    // A started or stopped report leaves the timer running, so a load that is stopped and never
    // finishes still ends on the failed card.
    if (event.status == CrispLoadEvent::Status::succeeded || event.status == CrispLoadEvent::Status::failed) {
        m_timeout->stop();
    }
    if (const auto next = phaseAfter(event)) setPhase(*next);
}

void CrispChatSheet::retry() {
    // Must come before buildView(): if no view can be made, that call sets failed, which has to be
    // a change of phase and must not be overwritten by loading.
    setPhase(CrispLoadPhase::loading);
    ++m_revision;
    buildView();
}

void CrispChatSheet::setPhase(CrispLoadPhase phase) {
    if (phase == m_phase) return;
    m_phase = phase;
    // The widgets are brought up to date before the signal, so a slot sees the overlay that
    // belongs to the new phase.
    syncOverlay();
    Q_EMIT phaseChanged(phase);
}

void CrispChatSheet::syncOverlay() {
    m_overlay->setVisible(m_phase != CrispLoadPhase::ready);
    m_loading->setVisible(m_phase == CrispLoadPhase::loading);
    m_failed->setVisible(m_phase == CrispLoadPhase::failed);
    // While the overlay covers the page, the page is also marked as decoration, which hides it
    // from assistive technologies.
    if (m_view) m_view->setProperty(kDecorationProperty, m_phase != CrispLoadPhase::ready);
    m_overlay->raise();
}

bool CrispChatSheet::event(QEvent* event) {
    // Events can reach this override while the constructor is still running, before the overlay is
    // made.
    if (ThemeContext::affectsPalette(event) && m_overlay != nullptr) applyTheme();
    return QDialog::event(event);
}

void CrispChatSheet::applyTheme() {
    applySheetCanvas(this);
    const ThemePalette theme = ThemeContext::palette(this);
    QPalette cover = m_overlay->palette();
    // The overlay fills itself with its Window colour, which is what hides the page behind it.
    cover.setColor(QPalette::Window, theme.canvas);
    m_overlay->setPalette(cover);
}

}  // namespace tessiv
