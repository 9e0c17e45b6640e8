/*
 * Gives an error kind two texts: a Chinese sentence, which L uses as its lookup key, and a fixed
 * ASCII name returned by what(). Neither switch has a default label, so a new kind needs a case in
 * both; without one it yields an empty sentence and the bare class name.
 */
#include "engine/MihomoEngineError.h"

#include "ui/Localization.h"

namespace tessiv {

QString MihomoEngineError::sourceText(Kind kind) {
    switch (kind) {
        case Kind::missingExecutable:
        // Both kinds advise reinstalling the client, so only kind() and what() tell them apart.
        case Kind::invalidExecutable: return QStringLiteral("代理组件不可用，请重新安装客户端。");
        case Kind::invalidConfiguration: return QStringLiteral("代理配置有误，请刷新线路后重试。");
        case Kind::launchFailed: return QStringLiteral("无法启动代理服务，请稍后重试");
        case Kind::noLocalPort: return QStringLiteral("无法启动本地代理端口。");
        case Kind::controllerUnavailable: return QStringLiteral("代理服务暂时无响应，请稍后重试。");
        case Kind::proxyUnavailable: return QStringLiteral("无法启用当前线路，请切换线路后重试。");
        case Kind::probeFailed: return QStringLiteral("当前节点未通过连通性检测。");
        case Kind::childExited: return QStringLiteral("代理服务已停止，请重新连接。");
        case Kind::notRunning: return QStringLiteral("代理服务尚未启动，请先连接线路。");
        case Kind::busy: return QStringLiteral("代理服务正在处理另一项操作，请稍后重试。");
    }
    return {};
}

QString MihomoEngineError::text(const std::optional<QLocale>& locale) const { return L(sourceText(m_kind), locale); }

// Returns string literals, so the pointer outlives the error object and no allocation can fail
// inside this noexcept method.
const char* MihomoEngineError::what() const noexcept {
    switch (m_kind) {
        case Kind::missingExecutable: return "missingExecutable";
        case Kind::invalidExecutable: return "invalidExecutable";
        case Kind::invalidConfiguration: return "invalidConfiguration";
        case Kind::launchFailed: return "launchFailed";
        case Kind::noLocalPort: return "noLocalPort";
        case Kind::controllerUnavailable: return "controllerUnavailable";
        case Kind::proxyUnavailable: return "proxyUnavailable";
        case Kind::probeFailed: return "probeFailed";
        case Kind::childExited: return "childExited";
        case Kind::notRunning: return "notRunning";
        case Kind::busy: return "busy";
    }
    return "MihomoEngineError";
}

}  // namespace tessiv
