// The engine's error texts: the Chinese texts are the lookup keys of the
// English tables and what a failed state stores.
#include "engine/MihomoEngineError.h"
#include "support/MemoryUserDefaults.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using Kind = tessiv::MihomoEngineError::Kind;

// The expected texts are written out here instead of being read from the engine, so a changed or
// swapped text fails on its own row. missingExecutable and invalidExecutable share one text, which
// means the text alone can't tell those two kinds apart.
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
    // Collects the what() names to prove them distinct. The set drops duplicates, so 11 rows leave
    // 11 entries only if no two kinds share a name, the two executable kinds with their common
    // text included.
    QSet<QString> names;
    for (const auto& [kind, text] : rows) {
        const tessiv::MihomoEngineError error(kind);
        SCOPED_TRACE(error.what());
        EXPECT_EQ(tessiv::MihomoEngineError::sourceText(kind), text);
        EXPECT_EQ(error.text(QLocale(QLocale::Chinese, QLocale::China)), text);
        names.insert(QString::fromLatin1(error.what()));
    }
    EXPECT_EQ(names.size(), 11);
    // launchFailed has no closing full stop in Chinese, though its English form ends in one.
    // Adding the stop would change the string that the lookup starts from.
    EXPECT_FALSE(tessiv::MihomoEngineError::sourceText(Kind::launchFailed).endsWith(QStringLiteral("。")));
}

TEST(EngineError, EnglishFormsFollowTheLanguageAtTheMomentOfDescription) {
    const std::vector<std::pair<Kind, QString>> rows = {
        {Kind::missingExecutable, QStringLiteral("The proxy component is unavailable. Reinstall the app.")},
        {Kind::invalidExecutable, QStringLiteral("The proxy component is unavailable. Reinstall the app.")},
        {Kind::invalidConfiguration,
         QStringLiteral("The proxy settings couldn't be loaded. Refresh the node list and try again.")},
        {Kind::launchFailed, QStringLiteral("Couldn't start the proxy service. Try again later.")},
        {Kind::noLocalPort, QStringLiteral("Couldn't open the local proxy port.")},
        {Kind::controllerUnavailable, QStringLiteral("The proxy service isn't responding. Try again later.")},
        {Kind::proxyUnavailable, QStringLiteral("Couldn't use the current node. Choose another node and try again.")},
        {Kind::probeFailed, QStringLiteral("This node didn't pass the connectivity check.")},
        {Kind::childExited, QStringLiteral("The proxy service stopped. Reconnect to continue.")},
        {Kind::notRunning, QStringLiteral("The proxy service hasn't started. Connect to a node first.")},
        {Kind::busy, QStringLiteral("The proxy service is busy. Try again later.")},
    };
    // The standard defaults are one object for the whole process. The test swaps in a store held
    // in memory and keeps the old one to put back; the checks in the loop are EXPECTs, which don't
    // leave the function, so a failed row still reaches the restoring call.
    const auto previous = tessiv::platform::UserDefaults::standard();
    const auto defaults = std::make_shared<tessiv::testing::MemoryUserDefaults>();
    tessiv::platform::UserDefaults::setStandard(defaults);
    for (const auto& [kind, english] : rows) {
        // One error object is described under both languages. The preference changes after
        // construction, so an error that fixed its text when it was made would fail the second
        // check.
        const tessiv::MihomoEngineError error(kind);
        SCOPED_TRACE(error.what());
        defaults->setValue(QStringLiteral("tessiv.preferences.language"), QStringLiteral("en"));
        EXPECT_EQ(error.text(), english);
        defaults->setValue(QStringLiteral("tessiv.preferences.language"), QStringLiteral("zh-Hans"));
        EXPECT_EQ(error.text(), tessiv::MihomoEngineError::sourceText(kind));
    }
    tessiv::platform::UserDefaults::setStandard(previous);
}

}  // namespace
