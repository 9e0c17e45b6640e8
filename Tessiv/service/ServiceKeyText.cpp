/*
 * Decides whether pasted or stored text is an acceptable service key, after trimming surrounding
 * white space.
 */
#include "service/ServiceKeyText.h"

#include "service/Base64URL.h"
#include "service/RemoteConfigurationError.h"

namespace tessiv {

QByteArray ServiceKeyText::validatedMasterKey(const QString& text) {
    const QString trimmed = text.trimmed();
    for (const QChar c : trimmed) {
        // Must precede toLatin1(), which cannot represent every character and may substitute
        // another.
        if (c.unicode() > 0x7f) throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidKey);
    }
    const auto bytes = Base64URL::decodeIfCanonical(trimmed.toLatin1());
    if (!bytes || bytes->size() != 32) throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidKey);
    return *bytes;
}

std::optional<QString> ServiceKeyText::validatedGatewaySiteKey(const QString& text) {
    const QString trimmed = text.trimmed();
    // toUtf8() would replace a lone surrogate and so hide it.
    if (!QStringView(trimmed).isValidUtf16()) return std::nullopt;
    const qsizetype size = trimmed.toUtf8().size();
    // Counts bytes: 200 characters of three bytes each make 600 and fail.
    if (size < 1 || size > 512) return std::nullopt;
    for (const char32_t c : trimmed.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return std::nullopt;
    }
    return trimmed;
}

}  // namespace tessiv
