/*
 * Puts a configuration failure into words: one bilingual sentence for people that is the same for
 * each kind, and through what() a fixed English phrase naming the kind.
 */
#include "service/RemoteConfigurationError.h"

#include "ui/Localization.h"

namespace tessiv {

QString RemoteConfigurationError::text(const std::optional<QLocale>& locale) const {
    return localized(QStringLiteral("暂时无法加载服务配置，请稍后重试"),
                     QStringLiteral("Couldn't load the service configuration. Try again later."), locale);
}

const char* RemoteConfigurationError::what() const noexcept {
    switch (m_kind) {
    case Kind::missingKey: return "remote configuration: missing key";
    case Kind::invalidKey: return "remote configuration: invalid key";
    case Kind::unavailable: return "remote configuration: unavailable";
    case Kind::invalidDocument: return "remote configuration: invalid document";
    }
    // Reached only by a value outside the enumerators, such as a cast.
    return "remote configuration error";
}

}  // namespace tessiv
