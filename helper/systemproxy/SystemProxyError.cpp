/*
 * Builds the errors thrown by the proxy code and turns them into text for the user. Each factory
 * sets the kind and the details that belong to it, and text() picks the message from the kind. Of
 * the details, the status and the display name can affect that message; the operation, the service
 * name and the two rollback texts do not appear in it.
 */
#include "systemproxy/SystemProxyError.h"

#include "auth/Authorizer.h"

namespace tessiv {

// Names of the steps that can fail in a configFailure. They tell apart failures for which text()
// gives the same message.
const QString SystemProxyError::kOpenOperation = QStringLiteral("打开网络设置");
const QString SystemProxyError::kLockOperation = QStringLiteral("锁定网络设置");
const QString SystemProxyError::kStageOperation = QStringLiteral("暂存代理设置");
const QString SystemProxyError::kRestoreOperation = QStringLiteral("恢复代理设置");
const QString SystemProxyError::kCommitOperation = QStringLiteral("保存系统代理");
const QString SystemProxyError::kApplyOperation = QStringLiteral("应用系统代理");

SystemProxyError SystemProxyError::unavailableService(std::optional<QString> serviceName) {
    SystemProxyError error(Kind::unavailableService);
    error.m_serviceName = std::move(serviceName);
    return error;
}

// The name is absent when the automatic proxy was found in the effective settings, which belong to
// no single service.
SystemProxyError SystemProxyError::automaticProxyActive(std::optional<QString> serviceName) {
    SystemProxyError error(Kind::automaticProxyActive);
    error.m_serviceName = std::move(serviceName);
    return error;
}

SystemProxyError SystemProxyError::authorization(std::int32_t status) {
    SystemProxyError error(Kind::authorization);
    error.m_status = status;
    return error;
}

SystemProxyError SystemProxyError::configFailure(const QString& operation, std::int32_t status) {
    SystemProxyError error(Kind::configFailure);
    error.m_operation = operation;
    error.m_status = status;
    return error;
}

// Takes finished texts instead of error objects: first the failure that started the rollback, then
// the one that stopped it.
SystemProxyError SystemProxyError::rollbackFailed(const QString& failureText, const QString& rollbackText) {
    SystemProxyError error(Kind::rollbackFailed);
    error.m_failureText = failureText;
    error.m_rollbackText = rollbackText;
    return error;
}

SystemProxyError SystemProxyError::alreadyInUse(const QString& displayName) {
    SystemProxyError error(Kind::alreadyInUse);
    error.m_displayName = displayName;
    return error;
}

QString SystemProxyError::text() const {
    switch (m_kind) {
    case Kind::unavailableService:
    case Kind::configurationUnavailable:
        return QStringLiteral("无法读取当前网络的代理设置。请重新连接网络后重试。");
    case Kind::automaticProxyActive:
        return QStringLiteral("当前网络已启用自动代理。请在 Linux 网络设置中关闭自动代理，再重试。");
    case Kind::authorization:
        // A request the user canceled is told apart from a refusal, because the user can simply
        // try again and approve it.
        return m_status == platform::Authorizer::kCanceled
                   ? QStringLiteral("已取消授权。请重试刚才的操作，并按 Linux 提示批准。")
                   : QStringLiteral("Linux 未允许更改代理设置。请重试，并按提示使用管理员权限批准。");
    case Kind::configFailure:
        return QStringLiteral("无法更改 Linux 的代理设置。请关闭正在编辑网络设置的窗口后重试。");
    case Kind::rollbackFailed:
        return QStringLiteral("暂时无法恢复连接前的代理设置。若首页显示「重试恢复」，请点击该按钮。");
    case Kind::invalidPort:
        return QStringLiteral("代理端口无效。请在设置中填写 1–65535 之间的整数后重试。");
    case Kind::noActiveService:
        return QStringLiteral("找不到当前使用的网络服务。请连接 Wi-Fi 或以太网后重试。");
    case Kind::journalUnavailable:
        return QStringLiteral("无法保存或恢复连接前的代理设置。请重试刚才的操作。仍失败时，请联系客服。");
    case Kind::alreadyInUse:
        return QStringLiteral("另一个 ") + m_displayName + QStringLiteral(" 正在使用系统代理。请先在其中断开连接并退出，再重试。");
    case Kind::recoveryRequired:
        return QStringLiteral("上次连接前的代理设置尚未恢复。请在首页按提示恢复后再连接。");
    }
    // Reached only with a value outside the enum, since the cases above all return.
    return {};
}

// The UTF-8 bytes are kept in the object because the returned pointer has to outlive this call. It
// stays usable as long as this error object does, and later calls reuse the same bytes.
const char* SystemProxyError::what() const noexcept {
    if (m_what.isEmpty()) m_what = text().toUtf8();
    return m_what.constData();
}

}  // namespace tessiv
