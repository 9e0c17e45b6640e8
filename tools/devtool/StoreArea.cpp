// tessiv-devtool store <verb>: the store's text rules from the shell.
//   plan-lines            plan description on standard input, one display line out per line
//   yuan [--locale en|zh-Hans] <fen>   the money text of an amount in fen
//   fee <subtotal fen> <percent> <fixed fen>   the fee a payment method adds
#if HAVE_TESSIV_STORE_CORE

#include "DevtoolArea.h"

#include "panel/PanelDecimal.h"
#include "panel/PanelPlan.h"
#include "screens/store/CheckoutModel.h"
#include "screens/store/Commerce.h"
#include "screens/store/StorePlanContent.h"
#include "ui/AppPreferences.h"
#include "ui/Localization.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

using namespace tessiv;

// Offers three small text and money rules on the command line. The dispatcher takes the first
// argument as the verb, checks the count and form of the rest, calls the store's own code and
// prints the result to standard output. Input that doesn't fit ends in the usage text on standard
// error and exit code 2.
const QString kUsage = QStringLiteral(
    "plan-lines < content | yuan [--locale en|zh-Hans] <fen> | fee <subtotal fen> <percent> <fixed fen>");

// Writes UTF-8 bytes directly, so the output doesn't depend on the console's locale.
void print(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

int usage() {
    QTextStream(stderr) << "usage: tessiv-devtool store " << kUsage << '\n';
    return 2;
}

// The whole text must be a decimal number within 64 bits: "1250" gives 1250, while "12.5", "12a"
// or an empty text gives nothing.
std::optional<qint64> integer(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

int store(const QStringList& arguments) {
    if (arguments.isEmpty()) return usage();
    const QString verb = arguments.first();
    QStringList rest = arguments.mid(1);

    if (verb == QLatin1String("plan-lines") && rest.isEmpty()) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
        for (const QString& line : StorePlanContent::lines(QString::fromUtf8(input.readAll()))) print(line);
        return 0;
    }
    if (verb == QLatin1String("yuan")) {
        QString language = QStringLiteral("zh-Hans");
        // The option is recognised only in front of the amount and with exactly three entries:
        // "--locale en 1250" leaves "1250" for the check below.
        if (rest.size() == 3 && rest.first() == QLatin1String("--locale")) {
            language = rest.at(1);
            rest = rest.mid(2);
        }
        const auto fen = rest.size() == 1 ? integer(rest.first()) : std::nullopt;
        if (!fen || (language != QLatin1String("en") && language != QLatin1String("zh-Hans"))) return usage();
        print(yuan(*fen, localeFor(appLanguageFromRaw(language))));
        return 0;
    }
    // Both amounts are whole fen, but the percentage goes through PanelDecimal, so it isn't held
    // to whole numbers.
    if (verb == QLatin1String("fee") && rest.size() == 3) {
        const auto subtotal = integer(rest.at(0));
        const auto percent = PanelDecimal::fromText(rest.at(1));
        const auto fixed = integer(rest.at(2));
        if (!subtotal || !percent || !fixed) return usage();
        PanelPaymentMethod method;
        method.fixedFee = *fixed;
        method.percentageFee = *percent;
        print(QString::number(CheckoutModel::paymentFee(method, *subtotal)));
        return 0;
    }
    return usage();
}

// Must stay below kUsage: statics of one source file are initialised from top to bottom, and this
// one reads it.
const tessiv::devtool::AreaRegistration registration{QStringLiteral("store"), kUsage, store};

}  // namespace

#endif
