/*
 * Reads the argument list with one index in two stages: the leading hooks, then pairs of flag and
 * value. Each hook sets a field of the same CoreOptions, and one unknown or malformed argument
 * makes the whole parse return nothing. A hook placed after "-d" or "-f" is therefore refused.
 */
#include "CoreOptions.h"

namespace tessiv::core {
namespace {

// Zero passes as well; negative numbers and text that is no number, the empty string included,
// give nothing.
std::optional<qint64> positive(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

bool applyHook(CoreOptions& options, const QString& hook) {
    // Only the first equals sign divides: "log=a=b" sets the value "a=b".
    const qsizetype equals = hook.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? hook : hook.left(equals);
    const QString value = equals < 0 ? QString() : hook.mid(equals + 1);
    // With an empty value no branch matches, and the chain ends in the refusal at the bottom.
    if (name == QLatin1String("log") && !value.isEmpty()) {
        options.requestLog = value;
    } else if (name == QLatin1String("connect-log") && !value.isEmpty()) {
        options.connectLog = value;
    } else if (name == QLatin1String("never-read-input")) {
        options.neverReadInput = true;
    } else if (name == QLatin1String("exit-at-once")) {
        options.exitAtOnce = true;
    } else if (name == QLatin1String("close-input-after")) {
        options.closeInputAfter = positive(value);
        return options.closeInputAfter.has_value();
    } else if (name == QLatin1String("slow-read")) {
        options.slowRead = positive(value);
        // positive() lets zero through, but reads of zero bytes would make no progress.
        return options.slowRead.has_value() && *options.slowRead > 0;
    } else if (name == QLatin1String("no-controller")) {
        options.noController = true;
    } else if (name == QLatin1String("report-port")) {
        const auto port = positive(value);
        if (!port) return false;
        options.reportPort = int(*port);
    } else if (name == QLatin1String("mode-spelling") && !value.isEmpty()) {
        options.modeSpelling = value;
    } else if (name == QLatin1String("put-keeps-current")) {
        options.putKeepsCurrent = true;
    } else if (name == QLatin1String("put-delay-ms")) {
        const auto delay = positive(value);
        if (!delay) return false;
        options.putDelayMs = int(*delay);
    } else if (name == QLatin1String("ignore-term")) {
        options.ignoreTerm = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<CoreOptions> CoreOptions::parse(const QStringList& arguments) {
    CoreOptions options;
    qsizetype i = 0;
    for (; i < arguments.size() && arguments[i].startsWith(QLatin1String("--hook=")); ++i) {
        // 7 is the length of "--hook=".
        if (!applyHook(options, arguments[i].mid(7))) return std::nullopt;
    }
    for (; i < arguments.size(); i += 2) {
        // A last flag without its value is refused before arguments[i + 1] is touched.
        if (i + 1 >= arguments.size()) return std::nullopt;
        if (arguments[i] == QLatin1String("-d")) {
            options.home = arguments[i + 1];
        } else if (arguments[i] == QLatin1String("-f")) {
            options.file = arguments[i + 1];
        } else {
            return std::nullopt;
        }
    }
    // Both flags are required, and the only file accepted is "-".
    if (options.home.isEmpty() || options.file != QLatin1String("-")) return std::nullopt;
    return options;
}

}  // namespace tessiv::core
