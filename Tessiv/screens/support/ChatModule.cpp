#include "screens/support/ChatModule.h"

#include "appdir/ApplicationDirectory.h"
#include "screens/support/ChatEngineSandbox.h"
#include "screens/support/ChatWebView.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPluginLoader>

// Qt GUI exports these under its stable ABI without a public header. The
// web engine needs a context shared by all others; it makes one only when
// it is linked from the start, so a module loaded later brings its own.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace tessiv {

namespace {

Q_LOGGING_CATEGORY(lcChat, "local.tessiv.macos.support.chat")

struct Loaded {
    ChatWebViewFactory* factory = nullptr;
    bool tried = false;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

void shareContexts() {
    if (qt_gl_global_share_context()) return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    // Without a GL display the engine draws in software; the context only
    // has to exist.
    if (!context->create()) qCInfo(lcChat) << "No shared GL context; the chat page draws without one.";
    qt_gl_set_global_share_context(context);
}

ChatWebViewFactory* factory() {
    Loaded& state = loaded();
    if (state.tried) return state.factory;
    state.tried = true;
    const QString file = ChatModule::path();
    if (file.isEmpty()) {
        qCWarning(lcChat) << "The live chat cannot start: no application directory holds its module.";
        return nullptr;
    }
    shareContexts();
    // Never unloaded: the engine stays for the rest of the process.
    QPluginLoader loader(file);
    QObject* instance = loader.instance();
    state.factory = qobject_cast<ChatWebViewFactory*>(instance);
    if (!state.factory) qCWarning(lcChat) << "The live chat cannot start:" << file << loader.errorString();
    return state.factory;
}

}  // namespace

QString ChatModule::path() {
    const auto root = platform::ApplicationDirectory::current();
    return root ? *root + QStringLiteral("/lib/tessiv-chat.so") : QString();
}

ChatWebView* ChatModule::createView(QWidget* parent, ChatWebViewHost& host) {
    if (ChatEngineSandbox::current().refusesStart()) {
        qCWarning(lcChat) << "The live chat cannot start as root while the web engine's sandbox is on.";
        return nullptr;
    }
    ChatWebViewFactory* made = factory();
    return made ? made->create(parent, host) : nullptr;
}

bool ChatModule::isLoaded() { return loaded().factory != nullptr; }

}  // namespace tessiv
