/*
 * Words the outcome of a latency run as one Chinese or English sentence, choosing by kind and
 * reading just the fields that kind uses.
 */
#include "connection/NodeLatency.h"

#include "ui/Localization.h"

namespace tessiv {

QString NodeLatencySummary::localized(const std::optional<QLocale>& requested) const {
    // Resolved once, so the sentence and the failure message passed through L() are asked for in
    // the same language.
    const auto locale = requested ? *requested : AppLocalization::locale();
    const bool english = AppLocalization::isEnglish(locale);
    const auto number = [](qint64 value) { return QString::number(value); };
    switch (kind) {
    case Kind::nothingToTest:
        if (english) return suggestsRefresh ? QStringLiteral("No nodes to test. Refresh the subscription and try again.")
                                            : QStringLiteral("No nodes to test.");
        return suggestsRefresh ? QStringLiteral("当前没有可测速的订阅线路。请刷新节点后重试。")
                               : QStringLiteral("当前没有可测速的订阅线路。");
    case Kind::sampleNodes:
        // English needs the singular for exactly one: 1 gives "Tested 1 sample node", while 0 and
        // 2 give "sample nodes". Chinese has one form.
        if (english) return QStringLiteral("Tested ") + number(count) + (count == 1 ? QStringLiteral(" sample node") : QStringLiteral(" sample nodes"));
        return QStringLiteral("已测试 ") + number(count) + QStringLiteral(" 条示例线路");
    case Kind::runFailed:
        if (english) return QStringLiteral("Couldn't complete the latency test. ") + L(message, locale);
        return QStringLiteral("无法完成测速。") + L(message, locale);
    case Kind::noValidResponse:
        if (english) return QStringLiteral("No valid probe response for ") + number(count) + QStringLiteral(" nodes.");
        return number(count) + QStringLiteral(" 条线路未收到测速地址的有效响应。");
    case Kind::tested:
        if (english) return number(count) + QStringLiteral(" online \u00B7 ") + number(timedOut) + QStringLiteral(" timed out");
        return number(count) + QStringLiteral(" 条在线 \u00B7 ") + number(timedOut) + QStringLiteral(" 条超时");
    }
    // Reached only for a kind outside the enum.
    return QString();
}

}  // namespace tessiv
