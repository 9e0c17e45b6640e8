#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <optional>

namespace tessiv {

// The eight pages of the sidebar. The Chinese title is the page's stored name.
enum class Page { overview, store, invite, orders, traffic, account, support, settings };

// Every page, in sidebar order.
inline constexpr std::array<Page, 8> kAllPages = {Page::overview, Page::store,   Page::invite,  Page::orders,
                                                  Page::traffic,  Page::account, Page::support, Page::settings};

// The Chinese title; the displayed title is this text through L().
QString rawValue(Page page);
// The page whose Chinese title equals `raw` exactly; none for anything else.
std::optional<Page> pageFromRawValue(const QString& raw);
// The displayed title in the given (none: the interface) language.
QString title(Page page, const std::optional<QLocale>& locale = std::nullopt);
// The digit bound with Ctrl to open the page; 2 belongs to no page.
QChar shortcut(Page page);
// The line under the page title in the header; none for the account page.
std::optional<QString> subtitle(Page page, const std::optional<QLocale>& locale = std::nullopt);

}  // namespace tessiv
