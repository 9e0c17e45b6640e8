#pragma once

#include "screens/support/ChatWebView.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineProfile;

namespace tessiv {

// The embedded chat page: every navigation and every new-window request is
// put to the host, which decides and hands addresses to the system.
class CrispPage final : public QWebEnginePage {
    Q_OBJECT

public:
    CrispPage(QWebEngineProfile* profile, ChatWebViewHost& host, QObject* parent = nullptr);

    void detach() { m_host = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    ChatWebViewHost* m_host;
};

// The chat's web view, which reports its page's loads and the end of its
// content process to the host.
class CrispWebView final : public QWebEngineView, public ChatWebView {
    Q_OBJECT

public:
    CrispWebView(QWidget* parent, ChatWebViewHost& host);
    ~CrispWebView() override;

    QWidget* widget() override { return this; }
    void load(const QUrl& url) override;
    void stop() override;
    void detach() override;

    // The shared profile of every chat page, stored under the user's data folder.
    static QWebEngineProfile* profile();

private:
    ChatWebViewHost* m_host;
    QPointer<CrispPage> m_page;
};

// The module's entry, found by the loader through its interface id.
class CrispWebViewPlugin final : public QObject, public ChatWebViewFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TessivChatWebViewFactory_iid)
    Q_INTERFACES(tessiv::ChatWebViewFactory)

public:
    ChatWebView* create(QWidget* parent, ChatWebViewHost& host) override { return new CrispWebView(parent, host); }
};

}  // namespace tessiv
