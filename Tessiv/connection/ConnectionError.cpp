#include "connection/ConnectionError.h"

#include "engine/MihomoEngineError.h"
#include "engine/MihomoProfileError.h"
#include "systemproxy/SystemProxyError.h"
#include "ui/Localization.h"

namespace tessiv {

QString ConnectionError::text(const std::optional<QLocale>& locale) const {
    return L(QStringLiteral("代理服务已停止，请重新连接。"), locale);
}

const char* ConnectionError::what() const noexcept { return "engineStopped"; }

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionError& failure) {
        return failure.text();
    } catch (const MihomoEngineError& failure) {
        return failure.text();
    } catch (const MihomoProfileError& failure) {
        return failure.text();
    } catch (const SystemProxyError& failure) {
        return L(failure.text());
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QString();
}

}  // namespace tessiv
