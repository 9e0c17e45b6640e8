/*
 * Rethrows a stored failure to learn its type, then takes its text in the given locale.
 */
#include "panel/PanelFailureText.h"

#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"

namespace tessiv {

QString panelFailureText(const std::exception_ptr& failure, const std::optional<QLocale>& locale) {
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const PanelError& error) {
        return error.text(locale);
    } catch (const EncryptedGatewayError& error) {
        return error.text(locale);
    } catch (...) {
    }
    return PanelError::invalidResponse().text(locale);
}

}  // namespace tessiv
