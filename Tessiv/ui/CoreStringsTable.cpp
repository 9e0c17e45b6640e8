/*
 * Maps Chinese interface texts to their English wording in one table built on first use. The
 * Chinese text is itself the key, so changing even its punctuation loses the translation.
 */
#include "ui/Localization.h"

namespace tessiv {

const QHash<QString, QString>& CoreStrings::english() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("智能分流"), QStringLiteral("Smart routing")},
        {QStringLiteral("全局模式"), QStringLiteral("Global mode")},
        {QStringLiteral("当前系统代理已被更改，请重新连接。"), QStringLiteral("The system proxy changed. Reconnect to continue.")},
        {QStringLiteral("代理服务已停止，请重新连接。"), QStringLiteral("The proxy service stopped. Reconnect to continue.")},
    };
    return table;
}

}  // namespace tessiv
