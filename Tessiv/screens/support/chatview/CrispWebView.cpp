/*
 * Joins a Qt WebEngine page and view to the chat host that decides for them. The page asks the
 * host about navigations and passes on window requests, while the view turns load signals into the
 * host's own event type and reports a lost render process. Page and view each keep a plain pointer
 * to the host; detach() clears both, after which navigations are refused and reports dropped. The
 * pages share one profile, created on first use.
 */
#include "screens/support/chatview/CrispWebView.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>

namespace tessiv {

namespace {

CrispLoadEvent loadEvent(const QWebEngineLoadingInfo& info) {
    CrispLoadEvent event;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus: event.status = CrispLoadEvent::Status::started; break;
    case QWebEngineLoadingInfo::LoadStoppedStatus: event.status = CrispLoadEvent::Status::stopped; break;
    case QWebEngineLoadingInfo::LoadSucceededStatus: event.status = CrispLoadEvent::Status::succeeded; break;
    case QWebEngineLoadingInfo::LoadFailedStatus: event.status = CrispLoadEvent::Status::failed; break;
    }
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::NoErrorDomain: event.domain = CrispLoadEvent::Domain::none; break;
    case QWebEngineLoadingInfo::InternalErrorDomain: event.domain = CrispLoadEvent::Domain::internal; break;
    case QWebEngineLoadingInfo::ConnectionErrorDomain: event.domain = CrispLoadEvent::Domain::connection; break;
    case QWebEngineLoadingInfo::CertificateErrorDomain: event.domain = CrispLoadEvent::Domain::certificate; break;
    case QWebEngineLoadingInfo::HttpErrorDomain: event.domain = CrispLoadEvent::Domain::http; break;
    case QWebEngineLoadingInfo::DnsErrorDomain: event.domain = CrispLoadEvent::Domain::dns; break;
    // Domains without a counterpart here, such as Qt's FTP errors, are folded into one value.
    default: event.domain = CrispLoadEvent::Domain::other; break;
    }
    // Passed on raw, the code means something only together with the domain: 404 under http is a
    // response status.
    event.code = info.errorCode();
    return event;
}

}  // namespace

CrispPage::CrispPage(QWebEngineProfile* profile, ChatWebViewHost& host, QObject* parent)
    : QWebEnginePage(profile, parent), m_host(&host) {
    // A page never opens a window of its own: the request is only answered here.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        if (m_host) m_host->newWindowRequested(request.requestedUrl(), request.isUserInitiated());
    });
}

// Returning false cancels the navigation, so a detached page goes nowhere.
bool CrispPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!m_host) return false;
    const auto frame = isMainFrame ? CrispNavigationPolicy::Frame::main : CrispNavigationPolicy::Frame::embedded;
    return m_host->acceptNavigation(url, frame, type == NavigationTypeLinkClicked);
}

QWebEngineProfile* CrispWebView::profile() {
    static QPointer<QWebEngineProfile> shared;
    // The QPointer turns null when the application object deletes its child, so a stale profile is
    // not handed out.
    if (!shared) {
        shared = new QWebEngineProfile(QStringLiteral("tessiv"), QCoreApplication::instance());
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/tessiv/webengine");
        QDir().mkpath(folder);
        // Both paths are set before the view's constructor puts a page on the profile, so page
        // data goes to this folder from the start.
        shared->setPersistentStoragePath(folder);
        shared->setCachePath(folder + QStringLiteral("/cache"));
    }
    return shared;
}

CrispWebView::CrispWebView(QWidget* parent, ChatWebViewHost& host) : QWebEngineView(parent), m_host(&host) {
    m_page = new CrispPage(profile(), host, this);
    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (m_host) m_host->loadingChanged(loadEvent(info));
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                if (m_host) m_host->contentProcessEnded();
            });
}

CrispWebView::~CrispWebView() {
    // The page goes before its view, and both before the shared profile;
    // what the page reports while it goes reaches no one.
    detach();
    setPage(nullptr);
    // Setting another page may already delete one that is the view's child; the QPointer then
    // reads null and this delete does nothing.
    delete m_page;
}

void CrispWebView::load(const QUrl& url) { m_page->load(url); }

void CrispWebView::stop() { m_page->triggerAction(QWebEnginePage::Stop); }

// May be called repeatedly: the destructor calls it again even if the owner has already done so.
void CrispWebView::detach() {
    m_host = nullptr;
    if (m_page) m_page->detach();
}

}  // namespace tessiv
