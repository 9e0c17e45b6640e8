/*
 * Gives each error kind one fixed Chinese sentence, which text() passes through L() for the wanted
 * locale and what() returns unchanged.
 */
#include "engine/MihomoProfileError.h"

#include "ui/Localization.h"

namespace tessiv {

namespace {

const char* chineseText(MihomoProfileError::Kind kind) {
    switch (kind) {
        case MihomoProfileError::Kind::invalidProfile:
            return "暂时无法读取线路配置，请稍后重试。";
        case MihomoProfileError::Kind::noNodes:
            return "暂时没有可用线路，请稍后重试。";
    }
    return "";
}

}  // namespace

QString MihomoProfileError::text(const std::optional<QLocale>& locale) const {
    return L(QString::fromUtf8(chineseText(m_kind)), locale);
}

// Points to a string literal, so the result stays valid after the exception is gone.
const char* MihomoProfileError::what() const noexcept {
    return chineseText(m_kind);
}

}  // namespace tessiv
