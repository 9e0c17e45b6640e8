// The engine's error texts: the Chinese texts are the lookup keys of the
// English tables and what a failed state stores.
#include "engine/MihomoEngineError.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using Kind = tessiv::MihomoEngineError::Kind;

TEST(EngineError, EveryCaseHasItsText) {
    const std::vector<std::pair<Kind, QString>> rows = {
        {Kind::missingExecutable, QStringLiteral("代理组件不可用，请重新安装客户端。")},
        {Kind::invalidExecutable, QStringLiteral("代理组件不可用，请重新安装客户端。")},
        {Kind::invalidConfiguration, QStringLiteral("代理配置有误，请刷新线路后重试。")},
        {Kind::launchFailed, QStringLiteral("无法启动代理服务，请稍后重试")},
        {Kind::noLocalPort, QStringLiteral("无法启动本地代理端口。")},
        {Kind::controllerUnavailable, QStringLiteral("代理服务暂时无响应，请稍后重试。")},
        {Kind::proxyUnavailable, QStringLiteral("无法启用当前线路，请切换线路后重试。")},
        {Kind::probeFailed, QStringLiteral("当前节点未通过连通性检测。")},
        {Kind::childExited, QStringLiteral("代理服务已停止，请重新连接。")},
        {Kind::notRunning, QStringLiteral("代理服务尚未启动，请先连接线路。")},
        {Kind::busy, QStringLiteral("代理服务正在处理另一项操作，请稍后重试。")},
    };
    QSet<QString> names;
    for (const auto& [kind, text] : rows) {
        const tessiv::MihomoEngineError error(kind);
        SCOPED_TRACE(error.what());
        EXPECT_EQ(tessiv::MihomoEngineError::sourceText(kind), text);
        EXPECT_EQ(error.text(QLocale(QLocale::Chinese, QLocale::China)), text);
        names.insert(QString::fromLatin1(error.what()));
    }
    EXPECT_EQ(names.size(), 11);
    EXPECT_FALSE(tessiv::MihomoEngineError::sourceText(Kind::launchFailed).endsWith(QStringLiteral("。")));
}

}  // namespace
