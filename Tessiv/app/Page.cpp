/*
 * Maps each page to its texts and its shortcut digit. The switches have no default case, so a
 * compiler can warn when a new page is left out. The Chinese title is both the stored name and the
 * lookup text for the displayed title, so editing it affects both.
 */
#include "app/Page.h"

#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"

using namespace Qt::StringLiterals;

namespace tessiv {

QString rawValue(Page page) {
    switch (page) {
    case Page::overview: return u"首页"_s;
    case Page::store: return u"购买套餐"_s;
    case Page::invite: return u"邀请好友"_s;
    case Page::orders: return u"订单记录"_s;
    case Page::traffic: return u"流量明细"_s;
    case Page::account: return u"我的账户"_s;
    case Page::support: return u"在线客服"_s;
    case Page::settings: return u"设置"_s;
    }
    // Reached only with a value outside the enum, which is undefined behaviour here; the return
    // just completes the function.
    Q_UNREACHABLE();
    return QString();
}

// Searches through rawValue() itself, so the two directions cannot disagree: "设置" gives settings,
// "Settings" gives none.
std::optional<Page> pageFromRawValue(const QString& raw) {
    for (Page page : kAllPages)
        if (rawValue(page) == raw) return page;
    return std::nullopt;
}

QString title(Page page, const std::optional<QLocale>& locale) { return L(rawValue(page), locale); }

// The digits do not follow the sidebar order: store is second there but has 4.
QChar shortcut(Page page) {
    switch (page) {
    case Page::overview: return u'1';
    case Page::store: return u'4';
    case Page::invite: return u'8';
    case Page::orders: return u'9';
    case Page::traffic: return u'7';
    case Page::account: return u'5';
    case Page::support: return u'6';
    case Page::settings: return u'3';
    }
    Q_UNREACHABLE();
    return QChar();
}

std::optional<QString> subtitle(Page page, const std::optional<QLocale>& locale) {
    switch (page) {
    case Page::overview: return L(u"查看连接状态，选择节点和连接模式。"_s, locale);
    case Page::store: return L(u"查看可购买的套餐和计费周期。"_s, locale);
    case Page::invite: return localized(u"获取邀请码，分享给好友。"_s, u"Get an invite code to share with friends."_s, locale);
    case Page::orders: return localized(u"查看套餐订单和处理状态。"_s, u"View your plan orders and their status."_s, locale);
    case Page::traffic: return L(u"查看账户流量用量与本月记录。"_s, locale);
    case Page::account: return std::nullopt;
    case Page::support:
        // The English text is assembled at run time because it contains the brand name.
        return localized(u"需要帮助时，可以在这里联系在线客服。"_s,
                         u"Contact support for help with "_s + BrandConfiguration::name() + u"."_s, locale);
    case Page::settings: return L(u"管理外观、语言、代理与更新。"_s, locale);
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

}  // namespace tessiv
