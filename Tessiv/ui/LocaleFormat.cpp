#include "LocaleFormat.h"

#include "Localization.h"

namespace tessiv {

std::string LocaleFormat::icuLocaleName(const std::optional<QLocale>& locale) {
    return AppLocalization::isEnglish(locale) ? "en" : "zh_Hans";
}

}  // namespace tessiv
