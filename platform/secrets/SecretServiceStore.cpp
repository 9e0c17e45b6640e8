/*
 * Keeps secrets in the default collection of the Secret Service through libsecret, keyed by
 * service and account. Each operation is a coroutine that hands a lambda to a pool with a single
 * thread and awaits its future, so blocking D-Bus calls stay off the caller's thread and
 * operations run one after another. The lambdas share one Connection, which is created on that
 * thread, opened by the first search and dropped when a search fails for a reason other than a
 * lock. Library errors come back as status codes.
 */
#include "secrets/SecretServiceStore.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <libsecret/secret.h>

#include <memory>

namespace tessiv::platform {
namespace {

namespace status = secret_status;

// Items carry the service and account as their only attributes; the schema
// name keeps them apart from other programs' items of the same shape.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = {
        "local.tessiv.macos.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Owns the list and one reference on each item, so early returns in the operations release both.
// Copying is disabled because two owners would release the same items twice. An empty list is a
// null pointer, which the GLib call accepts.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributes(const QByteArray& service, const QByteArray& account) {
    // The table owns duplicates of its keys and values and frees them itself, so the byte arrays
    // passed in may be temporaries.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.constData()));
    return Attributes(table);
}

// A failed D-Bus call in the codes callers know. A locked collection that
// would need the user counts as interaction not allowed; a dismissed unlock
// prompt as the user cancelling.
std::int32_t statusOf(const GError* error) {
    // A null error is success, so the error of a finished call can be passed in without testing it
    // first. An error not listed below becomes notAvailable.
    if (error == nullptr) return status::success;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return status::interactionNotAllowed;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return status::itemNotFound;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return status::userCanceled;
    return status::notAvailable;
}

}  // namespace

// The Secret Service connection and the default collection, opened on the
// worker thread on first use and reopened after a failure.
struct SecretServiceStore::Connection {
    // Members are destroyed in reverse order, so the collection goes before the service it came
    // from, the same order reset uses.
    ObjectPtr<SecretService> service;
    ObjectPtr<SecretCollection> collection;

    // success, or the reason there is no default keyring to work in.
    std::int32_t open() {
        if (collection) return status::success;
        GError* raw = nullptr;
        if (!service) {
            service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw));
            ErrorPtr error(raw);
            if (!service) return status::noDefaultKeychain;
        }
        raw = nullptr;
        collection.reset(
            secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        // No collection and no error means that the default alias points to nothing. The service
        // is then kept, and only the collection is asked for again next time.
        if (!collection) {
            // A broken bus connection is worth a fresh attempt next time.
            if (error) service.reset();
            return status::noDefaultKeychain;
        }
        return status::success;
    }

    void reset() {
        collection.reset();
        service.reset();
    }

    // The matching items of the default collection, or the failure status.
    std::int32_t search(const QString& serviceName, const QString& account, SecretSearchFlags flags, ItemList& out) {
        const std::int32_t opened = open();
        if (opened != status::success) return opened;
        const auto attrs = attributes(serviceName.toUtf8(), account.toUtf8());
        GError* raw = nullptr;
        // `out` must be empty on entry, because its list is overwritten and not released.
        out.items = secret_collection_search_sync(collection.get(), itemSchema(), attrs.get(), flags, nullptr, &raw);
        ErrorPtr error(raw);
        if (error) {
            // A lock is a state of a working connection. After any other error both objects are
            // dropped, so the next search opens them anew.
            if (!g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) reset();
            return statusOf(error.get());
        }
        return out.items ? status::success : status::itemNotFound;
    }
};

SecretServiceStore::SecretServiceStore() {
    m_worker.setObjectName(QStringLiteral("tessiv.secret-store"));
    // One thread turns the operations into a queue: `m_connection` needs no lock, and another call
    // on this store cannot come between the check and the creation in add.
    m_worker.setMaxThreadCount(1);
    // libsecret keeps per-thread D-Bus state: the one worker thread lives as
    // long as the store.
    m_worker.setExpiryTimeout(-1);
}

// Operations queued earlier run before the reset below, since the pool has one thread and serves
// equal priorities in order. They still use the store's members, so destruction has to wait for
// them.
SecretServiceStore::~SecretServiceStore() {
    // The libsecret objects belong to the worker thread: let it drop them.
    QtConcurrent::run(&m_worker, [this]() { m_connection.reset(); }).waitForFinished();
    m_worker.waitForDone();
}

// Only the empty connection object is made here; the bus is first contacted by open, which search
// calls. `m_connection` must be touched on this thread alone.
template <typename Work>
auto SecretServiceStore::onWorker(Work work) {
    return QtConcurrent::run(&m_worker, [this, work = std::move(work)]() {
        if (!m_connection) m_connection = std::make_unique<Connection>();
        return work(*m_connection);
    });
}

QCoro::Task<std::int32_t> SecretServiceStore::contains(QString service, QString account) {
    // The strings are copied into the lambda, so the worker does not depend on the caller's
    // arguments or on the suspended coroutine.
    auto future = onWorker([service, account](Connection& connection) {
        ItemList found;
        return connection.search(service, account, SECRET_SEARCH_NONE, found);
    });
    co_return co_await future;
}

QCoro::Task<SecretRead> SecretServiceStore::load(QString service, QString account, bool allowPrompt) {
    auto future = onWorker([service, account, allowPrompt](Connection& connection) {
        // Without the prompt the search never unlocks, so a locked item comes
        // back without its secret and reads as absent.
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS |
                                                          (allowPrompt ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE));
        ItemList found;
        const std::int32_t searched = connection.search(service, account, flags, found);
        if (searched != status::success) return SecretRead{searched, std::nullopt};
        // Success from search means the list has at least one item, so `items` can be followed
        // without a test.
        auto* item = static_cast<SecretItem*>(found.items->data);
        if (secret_item_get_locked(item)) {
            return SecretRead{allowPrompt ? status::userCanceled : status::itemNotFound, std::nullopt};
        }
        SecretValue* value = secret_item_get_secret(item);
        // An item without a loaded secret gives success with no data, so a caller has to look at
        // the data as well as the status.
        if (value == nullptr) return SecretRead{status::success, std::nullopt};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copied with its explicit length before the value is released, because the bytes belong
        // to `value` and may contain zeros.
        SecretRead read{status::success, QByteArray(bytes, static_cast<qsizetype>(length))};
        secret_value_unref(value);
        return read;
    });
    co_return co_await future;
}

QCoro::Task<std::int32_t> SecretServiceStore::update(QString service, QString account, QByteArray data) {
    auto future = onWorker([service, account, data](Connection& connection) {
        ItemList found;
        // Several items can carry the same attributes. All of them are fetched, so that none keeps
        // the old secret and turns up in a later load.
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
        const std::int32_t searched = connection.search(service, account, flags, found);
        if (searched != status::success) return searched;
        SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
        std::int32_t result = status::success;
        // The loop ends at the first failure, whose status is returned; items already written keep
        // the new secret.
        for (GList* node = found.items; node != nullptr && result == status::success; node = node->next) {
            GError* raw = nullptr;
            secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value, nullptr, &raw);
            ErrorPtr error(raw);
            result = statusOf(error.get());
        }
        secret_value_unref(value);
        return result;
    });
    co_return co_await future;
}

QCoro::Task<std::int32_t> SecretServiceStore::add(QString service, QString account, QByteArray data) {
    auto future = onWorker([service, account, data](Connection& connection) {
        ItemList existing;
        // The item is created below without the replace flag, so the collection would take a
        // second one with the same attributes. This search is what turns an existing entry into
        // duplicateItem.
        const std::int32_t searched = connection.search(service, account, SECRET_SEARCH_NONE, existing);
        if (searched == status::success) return status::duplicateItem;
        if (searched != status::itemNotFound) return searched;
        const auto attrs = attributes(service.toUtf8(), account.toUtf8());
        SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
        GError* raw = nullptr;
        // The Secret Service wants a label; the service name is what a user
        // recognises in a keyring manager.
        ObjectPtr<SecretItem> created(secret_item_create_sync(connection.collection.get(), itemSchema(), attrs.get(),
                                                              service.toUtf8().constData(), value,
                                                              SECRET_ITEM_CREATE_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        secret_value_unref(value);
        return created ? status::success : statusOf(error.get());
    });
    co_return co_await future;
}

QCoro::Task<std::int32_t> SecretServiceStore::remove(QString service, QString account) {
    auto future = onWorker([service, account](Connection& connection) {
        ItemList found;
        const std::int32_t searched = connection.search(service, account, SECRET_SEARCH_ALL, found);
        if (searched != status::success) return searched;
        for (GList* node = found.items; node != nullptr; node = node->next) {
            GError* raw = nullptr;
            secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw);
            ErrorPtr error(raw);
            const std::int32_t deleted = statusOf(error.get());
            // An item that vanished between the search and its deletion counts as deleted. Any
            // other failure stops the loop and leaves the later items in place.
            if (deleted != status::success && deleted != status::itemNotFound) return deleted;
        }
        return status::success;
    });
    co_return co_await future;
}

}  // namespace tessiv::platform
