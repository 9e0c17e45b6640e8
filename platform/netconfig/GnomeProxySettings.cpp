#include "netconfig/GnomeProxySettings.h"

#include "netconfig/ProxyKeys.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <QFile>

#include <cerrno>
#include <memory>

namespace tessiv::platform {

namespace {

const char* const kRootSchema = "org.gnome.system.proxy";
const char* const kKindSchemas[3] = {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                                     "org.gnome.system.proxy.socks"};

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;

// The four settings objects of one session.
struct Session {
    SettingsPtr root;
    SettingsPtr kinds[3];
};

// A private main context made the thread's default for one call: the
// backend's file monitors attach to it instead of the global context, which
// the Qt main thread iterates, so no callback can reach a backend that this
// worker already freed.
class PrivateContext {
public:
    PrivateContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~PrivateContext() {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

private:
    GMainContext* m_context;
};

std::optional<Session> openSession(const QString& configHome, int& status) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        status = ENOENT;
        return std::nullopt;
    }
    std::unique_ptr<GSettingsBackend, ObjectUnref> backend;
    if (qgetenv("GSETTINGS_BACKEND") == "keyfile" && !configHome.isEmpty()) {
        const auto file = QFile::encodeName(configHome + QStringLiteral("/glib-2.0/settings/keyfile"));
        backend.reset(g_keyfile_settings_backend_new(file.constData(), "/", nullptr));
    }
    auto open = [&](const char* id) -> SettingsPtr {
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!schema) return nullptr;
        SettingsPtr settings(g_settings_new_full(schema, backend.get(), nullptr));
        g_settings_schema_unref(schema);
        return settings;
    };
    Session session;
    session.root = open(kRootSchema);
    for (int i = 0; i < 3; ++i) session.kinds[i] = open(kKindSchemas[i]);
    if (!session.root || !session.kinds[0] || !session.kinds[1] || !session.kinds[2]) {
        status = ENOENT;
        return std::nullopt;
    }
    return session;
}

QString getString(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    const auto text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

bool portInRange(GSettings* settings, qint64 port) {
    if (port < G_MININT32 || port > G_MAXINT32) return false;
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, "port");
    GVariant* value = g_variant_ref_sink(g_variant_new_int32(gint32(port)));
    const bool ok = g_settings_schema_key_range_check(key, value);
    g_variant_unref(value);
    g_settings_schema_key_unref(key);
    g_settings_schema_unref(schema);
    return ok;
}

}  // namespace

GnomeProxySettings::GnomeProxySettings(QString configHome) : m_configHome(std::move(configHome)) {}

bool GnomeProxySettings::isAvailable() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kRootSchema, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

std::optional<QVariantMap> GnomeProxySettings::read(int& status) {
    const PrivateContext context;
    auto session = openSession(m_configHome, status);
    if (!session) return std::nullopt;
    const auto mode = getString(session->root.get(), "mode");
    QVariantMap configuration;
    for (int i = 0; i < 3; ++i) {
        const auto& keys = proxykeys::kKindKeys[i];
        const auto host = getString(session->kinds[i].get(), "host");
        configuration.insert(keys.enabled, qint64(mode == u"manual" && !host.isEmpty() ? 1 : 0));
        configuration.insert(keys.address, host);
        configuration.insert(keys.port, qint64(g_settings_get_int(session->kinds[i].get(), "port")));
    }
    configuration.insert(proxykeys::kProxyAutoConfigEnable, qint64(mode == u"auto" ? 1 : 0));
    return configuration;
}

bool GnomeProxySettings::write(const QVariantMap& configuration, int& status) {
    const PrivateContext context;
    auto session = openSession(m_configHome, status);
    if (!session) return false;
    const auto anyEnabled = checkKinds(
        configuration, [&](int kind, qint64 port) { return portInRange(session->kinds[kind].get(), port); }, status);
    if (!anyEnabled) return false;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        const auto& keys = proxykeys::kKindKeys[i];
        GSettings* settings = session->kinds[i].get();
        if (configuration.contains(keys.address)) {
            const auto host = configuration.value(keys.address).toString().toUtf8();
            ok = g_settings_set_value(settings, "host", g_variant_new_string(host.constData())) && ok;
        } else {
            g_settings_reset(settings, "host");
        }
        if (configuration.contains(keys.port)) {
            ok = g_settings_set_int(settings, "port", gint(configuration.value(keys.port).toLongLong())) && ok;
        } else {
            g_settings_reset(settings, "port");
        }
    }
    const auto mode = getString(session->root.get(), "mode");
    if (*anyEnabled && mode != u"manual") ok = g_settings_set_string(session->root.get(), "mode", "manual") && ok;
    if (!*anyEnabled && mode == u"manual") ok = g_settings_set_string(session->root.get(), "mode", "none") && ok;
    g_settings_sync();
    if (!ok) status = EACCES;
    return ok;
}

bool GnomeProxySettings::notify(int& /*status*/) {
    // GSettings tells its readers itself; only pending writes need flushing.
    g_settings_sync();
    return true;
}

}  // namespace tessiv::platform
