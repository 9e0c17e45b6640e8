#include "netconfig/KioslaveRc.h"

#include "files/AtomicFile.h"
#include "netconfig/ProxyKeys.h"

#include <gio/gio.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

namespace tessiv::platform {

namespace {

constexpr qint64 kMaximumFile = 1 << 20;
const QString kGroup = QStringLiteral("Proxy Settings");
const QString kProxyType = QStringLiteral("ProxyType");
const QString kEntryKeys[3] = {QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"), QStringLiteral("socksProxy")};
const QString kSchemes[3] = {QStringLiteral("http"), QStringLiteral("http"), QStringLiteral("socks")};

// A value that no reader takes for a number or a text.
QVariant unreadable() { return QVariant(QVariantList{}); }

// The file as lines, with the places of this group's entries.
struct Document {
    QStringList lines;
    bool endsWithNewline = true;
    qsizetype groupHeader = -1;  // line index of "[Proxy Settings]", -1 when absent
    qsizetype groupEnd = -1;     // one past the group's last entry line

    // The line index of a key's entry in the group (the last one counts).
    qsizetype find(const QString& key) const {
        qsizetype found = -1;
        if (groupHeader < 0) return found;
        for (qsizetype i = groupHeader + 1; i < lines.size(); ++i) {
            const auto trimmed = lines[i].trimmed();
            if (trimmed.startsWith(u'[')) break;
            const auto equals = trimmed.indexOf(u'=');
            if (equals > 0 && trimmed.left(equals).trimmed() == key) found = i;
        }
        return found;
    }

    std::optional<QString> value(const QString& key) const {
        const auto index = find(key);
        if (index < 0) return std::nullopt;
        const auto& line = lines[index];
        return KioslaveRc::unescape(line.mid(line.indexOf(u'=') + 1).trimmed());
    }

    void set(const QString& key, const QString& value) {
        const auto text = key + u'=' + KioslaveRc::escape(value);
        const auto index = find(key);
        if (index >= 0) {
            lines[index] = text;
        } else if (groupHeader >= 0) {
            lines.insert(groupEnd, text);
            ++groupEnd;
        } else {
            if (!lines.isEmpty() && !lines.last().isEmpty()) lines.append(QString());
            lines.append(u'[' + kGroup + u']');
            groupHeader = lines.size() - 1;
            lines.append(text);
            groupEnd = lines.size();
        }
    }

    void remove(const QString& key) {
        for (auto index = find(key); index >= 0; index = find(key)) {
            lines.removeAt(index);
            --groupEnd;
        }
    }

    QByteArray bytes() const {
        auto text = lines.join(u'\n');
        if (endsWithNewline && !lines.isEmpty()) text += u'\n';
        return text.toUtf8();
    }
};

std::optional<Document> load(const QString& path, int& status) {
    Document document;
    int error = 0;
    const auto bytes = AtomicFile::read(path, kMaximumFile, error);
    if (!bytes) {
        if (error != ENOENT) {
            status = error;
            return std::nullopt;
        }
        return document;
    }
    auto text = QString::fromUtf8(*bytes);
    document.endsWithNewline = text.isEmpty() || text.endsWith(u'\n');
    if (text.endsWith(u'\n')) text.chop(1);
    if (!bytes->isEmpty()) document.lines = text.split(u'\n');
    for (qsizetype i = 0; i < document.lines.size(); ++i) {
        const auto trimmed = document.lines[i].trimmed();
        if (trimmed.startsWith(u'[')) {
            if (document.groupHeader >= 0) break;
            if (trimmed == u'[' + kGroup + u']') document.groupHeader = i;
        } else if (document.groupHeader >= 0 && !trimmed.isEmpty()) {
            document.groupEnd = i + 1;
        }
    }
    if (document.groupHeader >= 0 && document.groupEnd < 0) document.groupEnd = document.groupHeader + 1;
    return document;
}

// ProxyType as a number; nothing when the entry is absent (0), -1 when unreadable.
int proxyType(const Document& document) {
    const auto value = document.value(kProxyType);
    if (!value) return 0;
    bool ok = false;
    const int type = value->toInt(&ok);
    return ok ? type : -1;
}

}  // namespace

KioslaveRc::KioslaveRc(QString path) : m_path(std::move(path)) {}

QString KioslaveRc::escape(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\') out += QStringLiteral("\\\\");
        else if (c == u'\n') out += QStringLiteral("\\n");
        else if (c == u'\t') out += QStringLiteral("\\t");
        else if (c == u'\r') out += QStringLiteral("\\r");
        else if (c == u' ' && (i == 0 || i == value.size() - 1)) out += QStringLiteral("\\s");
        else out += c;
    }
    return out;
}

QString KioslaveRc::unescape(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == u'n') out += u'\n';
        else if (next == u't') out += u'\t';
        else if (next == u'r') out += u'\r';
        else if (next == u's') out += u' ';
        else out += next;
    }
    return out;
}

std::optional<KioslaveRc::ProxyAddress> KioslaveRc::parseAddress(const QString& value) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?:[A-Za-z][A-Za-z0-9+.-]*://)?(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._~%-]+)(?:(?: |:)([0-9]{1,5}))?/?$)"));
    const auto text = value.trimmed();
    if (text.isEmpty()) return ProxyAddress{};
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    ProxyAddress address{match.captured(1), std::nullopt};
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        const int port = match.captured(2).toInt();
        if (port > 65535) return std::nullopt;
        address.port = port;
    }
    return address;
}

std::optional<QVariantMap> KioslaveRc::read(int& status) {
    const auto document = load(m_path, status);
    if (!document) return std::nullopt;
    const int type = proxyType(*document);
    QVariantMap configuration;
    for (int i = 0; i < 3; ++i) {
        const auto& keys = proxykeys::kKindKeys[i];
        const auto entry = document->value(kEntryKeys[i]);
        bool hasHost = false;
        if (entry) {
            const auto address = parseAddress(*entry);
            if (!address) {
                configuration.insert(keys.address, unreadable());
            } else {
                configuration.insert(keys.address, address->host);
                if (address->port) configuration.insert(keys.port, qint64(*address->port));
                hasHost = !address->host.isEmpty();
            }
        }
        configuration.insert(keys.enabled, type < 0 ? unreadable() : QVariant(qint64(type == 1 && hasHost ? 1 : 0)));
    }
    configuration.insert(proxykeys::kProxyAutoConfigEnable, qint64(type >= 2 && type <= 4 ? 1 : 0));
    return configuration;
}

bool KioslaveRc::write(const QVariantMap& configuration, int& status) {
    auto document = load(m_path, status);
    if (!document) return false;
    const auto before = document->bytes();
    const auto anyEnabled =
        checkKinds(configuration, [](int, qint64 port) { return port >= 0 && port <= 65535; }, status);
    if (!anyEnabled) return false;
    for (int i = 0; i < 3; ++i) {
        const auto& keys = proxykeys::kKindKeys[i];
        if (!configuration.contains(keys.address)) {
            document->remove(kEntryKeys[i]);
            continue;
        }
        ProxyAddress wanted{configuration.value(keys.address).toString(), std::nullopt};
        if (configuration.contains(keys.port)) wanted.port = int(configuration.value(keys.port).toLongLong());
        const auto current = document->value(kEntryKeys[i]);
        // An entry that already says the same stays as it is written.
        if (current && parseAddress(*current) == wanted) continue;
        auto text = wanted.host.isEmpty() ? QString() : kSchemes[i] + QStringLiteral("://") + wanted.host;
        if (wanted.port && !wanted.host.isEmpty()) text += u' ' + QString::number(*wanted.port);
        document->set(kEntryKeys[i], text);
    }
    const int type = proxyType(*document);
    if (*anyEnabled && type != 1) document->set(kProxyType, QStringLiteral("1"));
    if (!*anyEnabled && type == 1) document->set(kProxyType, QStringLiteral("0"));
    const auto after = document->bytes();
    if (after == before) return true;
    const QFileInfo file(m_path);
    return AtomicFile::replace(file.absolutePath(), file.fileName(), after, status);
}

bool KioslaveRc::notify(int& status) {
    auto address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const auto runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"))) {
            // No session bus: no KIO program runs that could be told.
            return true;
        }
        address = "unix:path=" + runtime + "/bus";
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        status = ECONNREFUSED;
        return false;
    }
    const bool sent = g_dbus_connection_emit_signal(connection, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                                    "reparseSlaveConfiguration", g_variant_new("(s)", ""), &error) &&
                      g_dbus_connection_flush_sync(connection, nullptr, &error);
    g_clear_error(&error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    if (!sent) status = EIO;
    return sent;
}

}  // namespace tessiv::platform
