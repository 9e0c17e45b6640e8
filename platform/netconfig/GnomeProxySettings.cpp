/*
 * Maps the GNOME proxy schemas to a proxies configuration and back through GSettings. The calls
 * that read or change settings each open their own session under a private main context and drop
 * it on return, so the object itself holds nothing but the config folder. Planning compares wanted
 * values with those the user set and yields the differing keys as printed text. Writing parses
 * such text back into typed values and hands them over as one tree, and a return plan is the same
 * list with before and written swapped, so it goes through the same write.
 */
#include "netconfig/GnomeProxySettings.h"

#include "netconfig/ProxyKeys.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tessiv::platform {

namespace {

const char* const kRootSchema = "org.gnome.system.proxy";
// The order must match proxykeys::kKindKeys, because one index picks both the schema and the
// configuration keys of a kind.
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
    // GLib wants the pop on the thread that pushed, with this context on top of its stack, so
    // instances belong in a local scope and cannot be copied.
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
    // GIO owns the default source, so it is not released here, unlike the schemas looked up from
    // it.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        status = ENOENT;
        return std::nullopt;
    }
    // Left null, this makes g_settings_new_full pick the default backend. With the keyfile backend
    // and a known config folder, the file is named explicitly, so settings go to configHome.
    std::unique_ptr<GSettingsBackend, ObjectUnref> backend;
    if (qgetenv("GSETTINGS_BACKEND") == "keyfile" && !configHome.isEmpty()) {
        const auto file = QFile::encodeName(configHome + QStringLiteral("/glib-2.0/settings/keyfile"));
        backend.reset(g_keyfile_settings_backend_new(file.constData(), "/", nullptr));
    }
    auto open = [&](const char* id) -> SettingsPtr {
        // Creating settings for a schema that is not installed would abort the process; looking it
        // up first turns that case into ENOENT below.
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!schema) return nullptr;
        SettingsPtr settings(g_settings_new_full(schema, backend.get(), nullptr));
        g_settings_schema_unref(schema);
        return settings;
    };
    Session session;
    session.root = open(kRootSchema);
    for (int i = 0; i < 3; ++i) session.kinds[i] = open(kKindSchemas[i]);
    // All four must open, so the rest of the code can use any kind's settings without a null
    // check.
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
    // Checked before narrowing: 4294975376 (2^32 + 8080) would otherwise wrap to 8080 and pass.
    // The schema's own range is then applied to the 32-bit value.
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

struct TreeUnref {
    void operator()(GTree* tree) const { g_tree_unref(tree); }
};

// g_tree_new_full takes a comparator with a data argument, so strcmp cannot be passed directly.
gint compareKeys(gconstpointer a, gconstpointer b, gpointer /*data*/) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void unrefValue(gpointer value) {
    // A key to be reset is stored in the tree with a null value, which g_variant_unref does not
    // accept.
    if (value) g_variant_unref(static_cast<GVariant*>(value));
}

// A value in GVariant's text form, which parses back to the same value.
QByteArray printed(GVariant* value) {
    // Printed without type annotations: a port gives 8080 and a host gives 'proxy' with its
    // quotes. The type is not in the text, so reading it back needs the key's type from the
    // schema.
    gchar* text = g_variant_print(value, FALSE);
    QByteArray bytes(text);
    g_free(text);
    return bytes;
}

// The value the user set for a key; nothing when the key holds its default.
std::optional<QByteArray> userValue(GSettings* settings, const char* key) {
    // A value that the user set to the same as the default still counts as set, so undoing a
    // change can tell writing that value from resetting the key.
    GVariant* value = g_settings_get_user_value(settings, key);
    if (!value) return std::nullopt;
    const auto text = printed(value);
    g_variant_unref(value);
    return text;
}

QString pathOf(GSettings* settings, const char* key) {
    gchar* path = nullptr;
    g_object_get(settings, "path", &path, nullptr);
    // A GSettings path ends in a slash, so appending the name gives the full key:
    // "/system/proxy/http/" and "host" make "/system/proxy/http/host".
    const auto text = QString::fromUtf8(path) + QString::fromUtf8(key);
    g_free(path);
    return text;
}

// A key of a plan ("/system/proxy/http/host") as settings object and name.
struct Place {
    GSettings* settings = nullptr;
    const char* name = nullptr;
};

// Finds one of the seven keys that a plan can hold: the mode, and host and port of three kinds.
// Another path gives a null settings pointer, which callers must check. The pointer is borrowed
// from the session and must not outlive it.
Place locate(const Session& session, const QString& path) {
    if (pathOf(session.root.get(), "mode") == path) return Place{session.root.get(), "mode"};
    for (const auto& kind : session.kinds) {
        for (const char* name : {"host", "port"}) {
            if (pathOf(kind.get(), name) == path) return Place{kind.get(), name};
        }
    }
    return {};
}

// A journaled value parsed as the key's type and checked against its range;
// nothing when it is not one.
GVariant* parsed(GSettings* settings, const char* name, const QByteArray& text) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    // g_settings_schema_get_key aborts on an unknown name, so its presence is tested first.
    if (!g_settings_schema_has_key(schema, name)) {
        g_settings_schema_unref(schema);
        return nullptr;
    }
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, name);
    // With no end pointer given, text left over after the value is an error too, so "8080 x" is
    // refused. The result is a full, not a floating, reference that the caller owns.
    GVariant* value = g_variant_parse(g_settings_schema_key_get_value_type(key), text.constData(),
                                      text.constData() + text.size(), nullptr, nullptr);
    if (value && !g_settings_schema_key_range_check(key, value)) {
        g_variant_unref(value);
        value = nullptr;
    }
    g_settings_schema_key_unref(key);
    g_settings_schema_unref(schema);
    return value;
}

}  // namespace

GnomeProxySettings::GnomeProxySettings(QString configHome) : m_configHome(std::move(configHome)) {}

bool GnomeProxySettings::isAvailable() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    // Only the root schema is looked for; openSession still reports ENOENT when the schema of a
    // kind is missing.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kRootSchema, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

std::optional<QVariantMap> GnomeProxySettings::read(int& status) {
    // Declared before the session so that it is destroyed after it: the settings objects are
    // released while their context is still the thread's default. The other calls keep the same
    // order.
    const PrivateContext context;
    auto session = openSession(m_configHome, status);
    if (!session) return std::nullopt;
    const auto mode = getString(session->root.get(), "mode");
    QVariantMap configuration;
    for (int i = 0; i < 3; ++i) {
        const auto& keys = proxykeys::kKindKeys[i];
        const auto host = getString(session->kinds[i].get(), "host");
        // GNOME has one mode for all kinds, so a kind counts as enabled only in manual mode with a
        // host. In mode "none" a stored host is still reported, with enabled 0.
        configuration.insert(keys.enabled, qint64(mode == u"manual" && !host.isEmpty() ? 1 : 0));
        configuration.insert(keys.address, host);
        configuration.insert(keys.port, qint64(g_settings_get_int(session->kinds[i].get(), "port")));
    }
    configuration.insert(proxykeys::kProxyAutoConfigEnable, qint64(mode == u"auto" ? 1 : 0));
    return configuration;
}

std::optional<StoreKeys> GnomeProxySettings::plan(const QVariantMap& configuration, int& status) {
    const PrivateContext context;
    auto session = openSession(m_configHome, status);
    if (!session) return std::nullopt;
    // Runs before the first comparison, so a refused address or port yields no plan at all. It
    // also makes the 32-bit cast of the port below lossless.
    const auto anyEnabled = checkKinds(
        configuration, [&](int kind, qint64 port) { return portInRange(session->kinds[kind].get(), port); }, status);
    if (!anyEnabled) return std::nullopt;
    StoreKeys keys;
    auto change = [&](GSettings* settings, const char* key, GVariant* value) {
        // New variants are floating; sinking takes ownership, which the unref on the next line
        // gives up. A null value stands for a reset and is recorded as no written value.
        const auto written = value ? std::optional(printed(g_variant_ref_sink(value))) : std::nullopt;
        if (value) g_variant_unref(value);
        const auto before = userValue(settings, key);
        // Compares what the user set, not the effective value: resetting an unset key is left out,
        // while writing 8080 over a default of 8080 is planned.
        if (before != written) keys.append(StoreKey{pathOf(settings, key), before, written});
    };
    for (int i = 0; i < 3; ++i) {
        const auto& kindKeys = proxykeys::kKindKeys[i];
        GSettings* settings = session->kinds[i].get();
        change(settings, "host",
               configuration.contains(kindKeys.address)
                   ? g_variant_new_string(configuration.value(kindKeys.address).toString().toUtf8().constData())
                   : nullptr);
        change(settings, "port",
               configuration.contains(kindKeys.port)
                   ? g_variant_new_int32(gint32(configuration.value(kindKeys.port).toLongLong()))
                   : nullptr);
    }
    GSettings* root = session->root.get();
    const auto mode = getString(root, "mode");
    // The mode is touched only when it has to change. Without an enabled kind, "manual" becomes
    // "none", but "auto" stays, so an automatic configuration is not switched off.
    if (*anyEnabled && mode != u"manual") change(root, "mode", g_variant_new_string("manual"));
    if (!*anyEnabled && mode == u"manual") change(root, "mode", g_variant_new_string("none"));
    return keys;
}

std::optional<StoreKeys> GnomeProxySettings::planReturn(const StoreKeys& written, int& status) {
    const PrivateContext context;
    auto session = openSession(m_configHome, status);
    if (!session) return std::nullopt;
    StoreKeys keys;
    for (const auto& key : written) {
        if (key.before == key.written) continue;
        const auto place = locate(*session, key.key);
        if (!place.settings) {
            status = EINVAL;
            return std::nullopt;
        }
        const auto current = userValue(place.settings, place.name);
        // Before and written trade places. If the mode went from 'none' to 'manual' and is still
        // 'manual', 'none' is planned; if it is now 'auto', the key is left out.
        if (current == key.written) keys.append(StoreKey{key.key, current, key.before});
    }
    return keys;
}

bool GnomeProxySettings::write(const StoreKeys& keys, int& status) {
    const PrivateContext context;
    auto session = openSession(m_configHome, status);
    if (!session) return false;
    // One tree of every key, handed to the backend at once: the keyfile is
    // replaced in one rename, dconf takes it as one change.
    std::unique_ptr<GTree, TreeUnref> tree(g_tree_new_full(compareKeys, nullptr, g_free, unrefValue));
    GSettingsBackend* backend = nullptr;
    for (const auto& key : keys) {
        // The loop only checks and collects. A key that is unknown, locked or unparsable ends the
        // call before the backend has been given anything, so no part of the list is written.
        const auto place = locate(*session, key.key);
        if (!place.settings || !g_settings_is_writable(place.settings, place.name)) {
            status = place.settings ? EACCES : EINVAL;
            return false;
        }
        GVariant* value = nullptr;
        if (key.written) {
            value = parsed(place.settings, place.name, *key.written);
            if (!value) {
                status = EINVAL;
                return false;
            }
        }
        // The tree takes over the copied key and the value and frees them through the functions
        // given at its creation. A null value asks the backend to reset the key.
        g_tree_insert(tree.get(), g_strdup(key.key.toUtf8().constData()), value);
        // The four settings objects were opened with the same backend, so the first key's backend
        // serves the whole tree.
        if (!backend) g_object_get(place.settings, "backend", &backend, nullptr);
    }
    // No backend was picked up because the list is empty, which counts as success.
    if (!backend) return true;
    const bool ok = G_SETTINGS_BACKEND_GET_CLASS(backend)->write_tree(backend, tree.get(), nullptr);
    g_object_unref(backend);
    // A backend may accept a change before it is stored; this blocks until the default backend has
    // finished its pending operations.
    g_settings_sync();
    if (!ok) status = EACCES;
    return ok;
}

std::optional<QStringList> GnomeProxySettings::exceptions(int& status) {
    const PrivateContext context;
    auto session = openSession(m_configHome, status);
    if (!session) return std::nullopt;
    gchar** hosts = g_settings_get_strv(session->root.get(), "ignore-hosts");
    QStringList list;
    // The array ends with a null pointer. An empty setting gives an empty list, distinct from the
    // missing result of a failed session.
    for (gchar** host = hosts; host && *host; ++host) list.append(QString::fromUtf8(*host));
    g_strfreev(hosts);
    return list;
}

QStringList GnomeProxySettings::watchPaths() const {
    // The keyfile backend's file, or dconf's user database; both are
    // replaced by a rename inside their folder.
    if (qgetenv("GSETTINGS_BACKEND") == "keyfile" && !m_configHome.isEmpty()) {
        // The test is the same as in openSession and must stay so, or the watched folder would not
        // be the one that holds the file in use.
        return {m_configHome + QStringLiteral("/glib-2.0/settings")};
    }
    if (m_configHome.isEmpty()) return {};
    return {m_configHome + QStringLiteral("/dconf")};
}

bool GnomeProxySettings::notify(int& /*status*/) {
    // GSettings tells its readers itself; only pending writes need flushing.
    g_settings_sync();
    return true;
}

}  // namespace tessiv::platform
