#pragma once

#include <QString>

class QWidget;

namespace tessiv {

class ChatWebView;
class ChatWebViewHost;

// Loads the chat module, lib/tessiv-chat.so of the application directory,
// the first time a chat page is made, so that the web engine costs nothing
// until the live chat is opened.
class ChatModule {
public:
    // Where the module lies, or empty when no application directory is in use.
    static QString path();

    // A new web view under `parent`, or none when the engine cannot start
    // here (as root with its sandbox on, or the module does not load); the
    // reason is logged.
    static ChatWebView* createView(QWidget* parent, ChatWebViewHost& host);

    // Whether the module, and with it the web engine, is in the process.
    static bool isLoaded();
};

}  // namespace tessiv
