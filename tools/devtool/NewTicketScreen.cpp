// tessiv-devtool screen new-ticket: the new-ticket sheet against a loopback
// tessiv-test-server started for the run, whose script answers the ticket
// as the posed --state asks.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_SUPPORT_SCREENS)

#include "async/Sleep.h"
#include "desktop/UrlOpener.h"
#include "screens/support/SupportTicketSheet.h"
#include "service/GatewaySession.h"
#include "service/PanelOrigin.h"
#include "service/TessivCrypto.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>

namespace {

using namespace tessiv;

// The panel's answer to POST "tickets" in each posed state.
const std::map<QString, QByteArray>& stateRules() {
    static const std::map<QString, QByteArray> rules = {
        {QStringLiteral("editing"), R"({"path":"tickets","method":"POST","data":true})"},
        {QStringLiteral("invalid"), R"({"path":"tickets","method":"POST","data":true})"},
        {QStringLiteral("submitting"), R"({"path":"tickets","method":"POST","delay_ms":3600000,"data":true})"},
        {QStringLiteral("refused"), R"({"path":"tickets","method":"POST","data":false})"},
        {QStringLiteral("expired"), R"({"path":"tickets","method":"POST","status":401,"ok":false,"code":"AUTH_INVALID"})"},
        {QStringLiteral("unconfirmed"), R"({"path":"tickets","method":"POST","drop":true})"},
    };
    return rules;
}

// A test server in the background, as its --print-env describes it.
struct LoopbackPanel {
    qint64 pid = 0;
    QString folder;
    QString port;
    QString caFile;

    ~LoopbackPanel() {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (folder.startsWith(QDir::tempPath() + QStringLiteral("/tessiv-test-server."))) QDir(folder).removeRecursively();
    }
};

QString unquoted(QString value) {
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
        value = value.mid(1, value.size() - 2).replace(QStringLiteral("'\\''"), QStringLiteral("'"));
    }
    return value;
}

std::shared_ptr<LoopbackPanel> startPanel(const QByteArray& rule, QTextStream& err) {
    QTemporaryDir scripts;
    const QString scriptFile = scripts.filePath(QStringLiteral("script.json"));
    QFile file(scriptFile);
    if (!scripts.isValid() || !file.open(QIODevice::WriteOnly) || file.write(R"({"rules":[)" + rule + "]}") < 0) {
        err << "new-ticket: cannot write the server's script\n";
        return nullptr;
    }
    file.close();
    QProcess daemon;
    daemon.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-server/tessiv-test-server"),
                 {QStringLiteral("--daemon"), QStringLiteral("--print-env"), QStringLiteral("--script"), scriptFile});
    if (!daemon.waitForFinished(30'000) || daemon.exitCode() != 0) {
        err << "new-ticket: tessiv-test-server did not start: " << daemon.readAllStandardError() << '\n';
        return nullptr;
    }
    auto panel = std::make_shared<LoopbackPanel>();
    for (const QString& line : QString::fromUtf8(daemon.readAllStandardOutput()).split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (!line.startsWith(QStringLiteral("export ")) || equals < 0) continue;
        const QString name = line.mid(7, equals - 7);
        const QString value = unquoted(line.mid(equals + 1));
        if (name == u"TESSIV_FAKE_PID") panel->pid = value.toLongLong();
        if (name == u"TESSIV_FAKE_DIR") panel->folder = value;
        if (name == u"TESSIV_FAKE_PORT") panel->port = value;
        if (name == u"TESSIV_FAKE_CA") panel->caFile = value;
    }
    if (panel->pid <= 0 || panel->port.isEmpty()) {
        err << "new-ticket: tessiv-test-server gave no address\n";
        return nullptr;
    }
    return panel;
}

// Waits until `reached` holds, up to a generous limit.
QCoro::Task<bool> until(std::function<bool()> reached) {
    QDeadlineTimer deadline(30'000);
    while (!reached()) {
        if (deadline.hasExpired()) co_return false;
        co_await platform::sleepFor(std::chrono::milliseconds(50), {});
    }
    co_return true;
}

std::optional<devtool::ScreenInstance> newTicketScreen(devtool::ScreenContext& context) {
    const QString state = context.options.state.isEmpty() ? QStringLiteral("editing") : context.options.state;
    const auto rule = stateRules().find(state);
    if (rule == stateRules().end()) {
        context.err << "new-ticket: unknown state " << state << '\n';
        return std::nullopt;
    }
    devtool::ScreenInstance instance;
    auto panel = startPanel(rule->second, context.err);
    if (!panel) return std::nullopt;
    instance.keep(panel);
    QFile siteKeyFile(panel->folder + QStringLiteral("/site.key"));
    if (!siteKeyFile.open(QIODevice::ReadOnly)) {
        context.err << "new-ticket: the server's site key is missing\n";
        return std::nullopt;
    }
    const QString origin = QStringLiteral("https://127.0.0.1:") + panel->port;
    GatewaySession::Options options;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(panel->caFile));
    options.sslConfiguration = tls;
    auto* session = instance.keep(std::make_shared<GatewaySession>(options));
    EncryptedGateway::Environment environment;
    environment.transport = session->transport();
    const auto panelURL = validatedPanelURL(origin);
    const auto gateway = panelURL ? EncryptedGateway::make(
                                        {*panelURL}, TessivCrypto(QString::fromUtf8(siteKeyFile.readAll()).trimmed()),
                                        environment)
                                  : std::nullopt;
    if (!gateway) {
        context.err << "new-ticket: no gateway for " << origin << '\n';
        return std::nullopt;
    }
    auto* opener = instance.keep(std::make_shared<platform::DesktopUrlOpener>());
    const bool english = context.options.locale.language() == QLocale::English;
    auto* sheet = new SupportTicketSheet(
        PanelClient(QUrl(origin + u'/'), *gateway),
        AccountSession{QStringLiteral("user@example.test"), QStringLiteral("devtool-token"), *panelURL},
        [&err = context.err] { err << "new-ticket: submitted\n"; }, *opener, context.options.locale);
    instance.widget = sheet;
    instance.size = QSize(560, 560);
    instance.ready = [sheet, state, english]() -> QCoro::Task<bool> {
        if (state == u"editing") co_return true;
        sheet->subjectField()->setText(state == u"invalid" ? QString(300, u'a')
                                       : english           ? QStringLiteral("Tokyo nodes are slow in the evening")
                                                           : QStringLiteral("东京节点晚上很慢"));
        sheet->messageEditor()->setPlainText(english ? QStringLiteral("Since Monday, pages load slowly after 8 pm.")
                                                     : QStringLiteral("从周一开始，晚上八点后网页打开很慢。"));
        if (state == u"invalid") co_return true;
        sheet->submitButton()->click();
        if (state == u"submitting") co_return co_await until([sheet] { return sheet->isSubmitting(); });
        co_return co_await until([sheet] { return !sheet->isSubmitting() && sheet->issue().has_value(); });
    };
    return instance;
}

const devtool::ScreenRegistration registration{
    QStringLiteral("new-ticket"),
    {QStringLiteral("the new-ticket sheet against a loopback panel"),
     {QStringLiteral("editing"), QStringLiteral("invalid"), QStringLiteral("submitting"), QStringLiteral("refused"),
      QStringLiteral("expired"), QStringLiteral("unconfirmed")},
     {},
     newTicketScreen}};

}  // namespace

#endif
