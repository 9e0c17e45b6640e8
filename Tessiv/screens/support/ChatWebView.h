#pragma once

#include "screens/support/CrispNavigationPolicy.h"

#include <QtPlugin>

class QUrl;
class QWidget;

namespace tessiv {

// What the chat's web view reports to the sheet that hosts it, on the main
// thread. The sheet keeps every decision; the view only asks and reports.
class ChatWebViewHost {
public:
    // A navigation of the page; true lets it load in the view.
    virtual bool acceptNavigation(const QUrl& url, CrispNavigationPolicy::Frame frame, bool linkActivated) = 0;
    // The page asked for a window of its own; the view never opens one.
    virtual void newWindowRequested(const QUrl& url, bool userInitiated) = 0;
    virtual void loadingChanged(const CrispLoadEvent& event) = 0;
    virtual void contentProcessEnded() = 0;

protected:
    ~ChatWebViewHost() = default;
};

// One embedded chat page. It lives as long as its widget, which its parent
// owns; after detach() nothing more reaches the host.
class ChatWebView {
public:
    virtual ~ChatWebView() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void stop() = 0;
    virtual void detach() = 0;
};

// The entry of the chat module, the one part of the application that links
// the web engine; it is loaded when the chat is first opened.
class ChatWebViewFactory {
public:
    virtual ~ChatWebViewFactory() = default;
    virtual ChatWebView* create(QWidget* parent, ChatWebViewHost& host) = 0;
};

}  // namespace tessiv

#define TessivChatWebViewFactory_iid "local.tessiv.macos.ChatWebViewFactory/1"
Q_DECLARE_INTERFACE(tessiv::ChatWebViewFactory, TessivChatWebViewFactory_iid)
