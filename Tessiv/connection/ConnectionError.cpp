/*
 * Words the connection model's own failure and turns a caught exception into one message. The
 * conversion rethrows the exception and lets the first matching handler supply the text, with the
 * specific types listed before std::exception and its what() text.
 */
#include "connection/ConnectionError.h"

#include "connection/HelperError.h"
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
    // Kept in the source language: the feedback presenter looks every
    // message up for the interface language when it shows it.
    const QLocale source(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    try {
        // Rethrowing needs a non-null pointer, so this is called only with an exception that was
        // caught.
        std::rethrow_exception(error);
    } catch (const ConnectionError& failure) {
        return failure.text(source);
    } catch (const MihomoEngineError& failure) {
        return failure.text(source);
    } catch (const MihomoProfileError& failure) {
        return failure.text(source);
    } catch (const SystemProxyError& failure) {
        return failure.text();
    } catch (const HelperError& failure) {
        return failure.text(source);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    // An exception not derived from std::exception carries no readable text, so the answer is
    // empty.
    return QString();
}

}  // namespace tessiv
