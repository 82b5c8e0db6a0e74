/*
 * Implements the keyring over libsecret's synchronous calls. Each public method first makes a
 * `Call`, which takes the mutex and makes the object's own GLib context the thread's default, then
 * asks `service()` for the connection, which is opened on first use. Methods given a reference
 * turn it into a live `SecretItem` through `itemAt`, while `attributesOf` and `itemOf` translate
 * between `KeychainItem` and libsecret's string table. GLib objects sit in `Owned` wrappers
 * declared after the `Call`, so they are released while the lock and the context are still in
 * place.
 */
#include "SecretServiceKeychain.h"

#include <QLoggingCategory>
#include <QMutexLocker>

// GLib names struct members `signals`, which Qt's keyword macro would
// rewrite; the precompiled Qt headers have defined it already.
#undef signals
// Opening an item by its object path (our persistent reference) is in the
// part of libsecret's interface that it still calls unstable.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
// Gives the word back its Qt meaning for whatever follows the libsecret include.
#define signals Q_SIGNALS

Q_LOGGING_CATEGORY(lcKeychain, "ql.keychain")

namespace {

// Searches match on the attributes alone (SECRET_SCHEMA_DONT_MATCH_NAME), so
// items other programs stored with the same attribute names are found too.
const SecretSchema& internetPasswordSchema()
{
    // The entry with the null name ends the list. A key that `attributesOf` writes has to be
    // declared here too, and `port`, declared as an integer, must hold decimal text.
    static const SecretSchema schema = {
        "org.quindle.Library2.InternetPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"authtype", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"creator", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

// Owns a GLib reference and drops it at the end of the scope.
template <typename T, void (*Release)(T*)>
struct Owned {
    // Null means nothing is owned, and the destructor then skips the release function.
    T* pointer = nullptr;
    Owned() = default;
    explicit Owned(T* p) : pointer(p) {}
    ~Owned()
    {
        if (pointer)
            Release(pointer);
    }
    // A copy would release the same reference twice.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
};

// `g_object_unref` takes an untyped pointer, so it doesn't fit the `void (*)(T*)` parameter of
// `Owned`; these wrappers supply the typed signature.
void unrefObject(SecretItem* item) { g_object_unref(item); }
void unrefCollection(SecretCollection* collection) { g_object_unref(collection); }
using ItemRef = Owned<SecretItem, unrefObject>;
using CollectionRef = Owned<SecretCollection, unrefCollection>;
using HashRef = Owned<GHashTable, g_hash_table_unref>;
void unrefValue(SecretValue* value) { secret_value_unref(value); }
using ValueRef = Owned<SecretValue, unrefValue>;

// Consumes the error: the text is copied out before the error is freed, so the caller must not
// touch or free it afterwards. Null is accepted and gives a fixed text.
QString takeMessage(GError* error)
{
    if (!error)
        return QStringLiteral("unknown error");
    QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    return message;
}

// Takes ownership of `error` through `takeMessage`.
void logFailure(const char* what, GError* error)
{
    qCWarning(lcKeychain) << "keyring:" << what << "failed:" << takeMessage(error);
}

// Builds the full attribute set, which the caller must unref. The label is not part of it, since
// libsecret keeps that apart from the attributes.
GHashTable* attributesOf(const KeychainItem& item)
{
    // The table owns its keys and values and frees both with `g_free`, which is why `put`
    // duplicates them; the UTF-8 buffer it copies from is gone at the end of that statement.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    auto put = [table](const char* key, const QString& value) {
        g_hash_table_insert(table, g_strdup(key), g_strdup(value.toUtf8().constData()));
    };
    put("server", item.server);
    put("account", item.account);
    put("protocol", item.protocol);
    put("authtype", item.authenticationType);
    // Attributes travel as text, so port 21 is stored as "21" and an unset port as "0".
    put("port", QString::number(item.port));
    put("path", item.path);
    put("creator", item.creator);
    put("comment", item.comment);
    return table;
}

// The reverse of `attributesOf`, plus the label and the object path, which becomes the reference.
// Everything is copied into Qt strings, so the result outlives `secretItem`.
KeychainItem itemOf(SecretItem* secretItem)
{
    KeychainItem item;
    item.reference = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(secretItem)));
    gchar* label = secret_item_get_label(secretItem);
    item.label = QString::fromUtf8(label);
    g_free(label);
    HashRef attributes(secret_item_get_attributes(secretItem));
    auto value = [&attributes](const char* key) {
        // Items of other programs may lack some of these keys; a missing one becomes a null
        // string.
        auto* text = static_cast<const char*>(g_hash_table_lookup(attributes.get(), key));
        return text ? QString::fromUtf8(text) : QString();
    };
    item.server = value("server");
    item.account = value("account");
    item.protocol = value("protocol");
    item.authenticationType = value("authtype");
    // `toUInt` answers 0 for missing or non-numeric text, the same value as an unset port.
    item.port = value("port").toUInt();
    item.path = value("path");
    item.creator = value("creator");
    item.comment = value("comment");
    return item;
}

// New items go into the default collection. A Secret Service without one
// answers every search yet stores nothing, so a site's fields would be lost
// as soon as they were typed: such a keyring counts as none, and the reason
// is what the user is shown. Empty when there is a default collection.
QString missingDefaultCollection(SecretService* service)
{
    // Null with an error means the lookup failed; null without one means that no collection
    // carries the default alias. The two get different messages.
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection) {
        g_object_unref(collection);
        return {};
    }
    if (error)
        return QStringLiteral("the keyring's default collection cannot be read: ") + takeMessage(error);
    return QStringLiteral("the keyring has no default collection to keep passwords in");
}

}  // namespace

// One call into libsecret: holds the keychain's lock with its GLib context
// as the thread's default, and dispatches whatever the call left there
// (signal subscriptions' teardown, replies nobody waits for) on the way out.
class SecretServiceKeychain::Call {
public:
    // `lock_` is declared before `context_`, so the mutex is held before the context is pushed.
    // The mutex is not recursive: a method holding a `Call` must not call another public method of
    // the same keychain, or it would wait for itself.
    explicit Call(SecretServiceKeychain& keychain) : lock_(&keychain.mutex_), context_(keychain.context_)
    {
        g_main_context_push_thread_default(context_);
    }
    ~Call()
    {
        // FALSE makes each round non-blocking, so the loop ends as soon as nothing is ready to be
        // dispatched.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    // Released after the destructor's body has run, so no other thread enters while the context is
    // being drained and popped.
    QMutexLocker<QMutex> lock_;
    GMainContext* context_;
};

SecretServiceKeychain::SecretServiceKeychain() : context_(g_main_context_new()) {}

// The inner scope ends the `Call` before the context is unreferenced: dropping the service may
// leave work in the context, which must be dispatched and popped while it still exists.
SecretServiceKeychain::~SecretServiceKeychain()
{
    {
        Call call(*this);
        if (service_)
            g_object_unref(service_);
        service_ = nullptr;
    }
    g_main_context_unref(context_);
}

// Opens the connection on first use and answers null when there is no usable keyring. The caller
// must already hold a `Call`, and the returned pointer stays owned by this object.
SecretService* SecretServiceKeychain::service()
{
    if (!opened_) {
        // Set before the attempt, so a failure is remembered as well: later calls answer null at
        // once and the reason stays that of the first try.
        opened_ = true;
        GError* error = nullptr;
        // A service of our own rather than libsecret's process-wide one, so
        // that it talks to the session bus of the moment it was opened.
        service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service_) {
            unavailableReason_ = takeMessage(error);
        } else if (const QString missing = missingDefaultCollection(service_); !missing.isEmpty()) {
            // A null `service_` is the one sign of an unusable keyring that the other methods
            // test, so a service without a default collection is dropped here.
            g_object_unref(service_);
            service_ = nullptr;
            unavailableReason_ = missing;
        }
        if (!service_)
            qCInfo(lcKeychain) << "no keyring, passwords will not be stored:" << unavailableReason_;
    }
    return service_;
}

bool SecretServiceKeychain::isAvailable()
{
    Call call(*this);
    return service() != nullptr;
}

QString SecretServiceKeychain::unavailableReason()
{
    Call call(*this);
    // Called for its effect: it fills in the reason if nothing has opened the service yet. The
    // reason stays empty when the keyring is usable.
    service();
    return unavailableReason_;
}

namespace {

// Answers a reference the caller must release, or null for a missing service, an unusable
// reference or an item that can't be opened.
SecretItem* itemAt(SecretService* service, const QString& reference)
{
    // D-Bus object paths begin with a slash, so the empty reference of an item not yet stored is
    // turned away without asking the bus.
    if (!service || !reference.startsWith(QLatin1Char('/')))
        return nullptr;
    GError* error = nullptr;
    SecretItem* item = secret_item_new_for_dbus_path_sync(service, reference.toUtf8().constData(), SECRET_ITEM_NONE,
                                                          nullptr, &error);
    if (!item)
        g_error_free(error);  // a reference whose item is gone: an ordinary answer
    return item;
}

}  // namespace

std::optional<KeychainItem> SecretServiceKeychain::add(const KeychainItem& item, const QByteArray& password)
{
    Call call(*this);
    SecretService* secrets = service();
    if (!secrets)
        return std::nullopt;
    // Shared by both calls below. GLib expects it to be null on entry, which holds for the second
    // because a failed first call returns early.
    GError* error = nullptr;
    CollectionRef collection(secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection) {
        if (error)
            logFailure("finding the default collection", error);
        else
            qCWarning(lcKeychain) << "keyring: there is no default collection";
        return std::nullopt;
    }
    HashRef attributes(attributesOf(item));
    ValueRef value(secret_value_new(password.constData(), password.size(), "text/plain"));
    // Without the replace flag, adding an item whose attributes equal those of a stored one
    // creates a second item instead of overwriting the first.
    ItemRef created(secret_item_create_sync(collection.get(), &internetPasswordSchema(), attributes.get(),
                                            item.label.toUtf8().constData(), value.get(), SECRET_ITEM_CREATE_NONE,
                                            nullptr, &error));
    if (!created) {
        logFailure("storing an item", error);
        return std::nullopt;
    }
    // Read back from the created item, since its object path, the reference, is known only now.
    return itemOf(created.get());
}

QList<KeychainItem> SecretServiceKeychain::findByProtocol(const QString& protocol)
{
    Call call(*this);
    QList<KeychainItem> found;
    SecretService* secrets = service();
    if (!secrets)
        return found;
    // Unlike the table of `attributesOf`, this one has no free functions and only borrows its
    // strings, so `protocolText` must live until the search has returned.
    HashRef attributes(g_hash_table_new(g_str_hash, g_str_equal));
    const QByteArray protocolText = protocol.toUtf8();
    g_hash_table_insert(attributes.get(), const_cast<char*>("protocol"), const_cast<char*>(protocolText.constData()));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL asks for more than the first match, and SECRET_SEARCH_UNLOCK tries to
    // unlock the locked ones, which may prompt the user.
    GList* items = secret_service_search_sync(secrets, &internetPasswordSchema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr, &error);
    if (error) {
        logFailure("searching", error);
        return found;
    }
    for (GList* node = items; node; node = node->next) {
        found.append(itemOf(static_cast<SecretItem*>(node->data)));
        // The list carries one reference for each item; `g_list_free` releases only the nodes.
        g_object_unref(node->data);
    }
    g_list_free(items);
    return found;
}

std::optional<KeychainItem> SecretServiceKeychain::item(const QString& reference)
{
    Call call(*this);
    ItemRef found(itemAt(service(), reference));
    if (!found)
        return std::nullopt;
    return itemOf(found.get());
}

bool SecretServiceKeychain::update(const KeychainItem& item)
{
    Call call(*this);
    ItemRef found(itemAt(service(), item.reference));
    if (!found)
        return false;
    HashRef attributes(attributesOf(item));
    GError* error = nullptr;
    // Attributes go first and the label second, as two separate calls. If the second fails, the
    // answer is false although the attributes have already changed.
    if (!secret_item_set_attributes_sync(found.get(), &internetPasswordSchema(), attributes.get(), nullptr, &error)) {
        logFailure("changing an item's attributes", error);
        return false;
    }
    if (!secret_item_set_label_sync(found.get(), item.label.toUtf8().constData(), nullptr, &error)) {
        logFailure("changing an item's label", error);
        return false;
    }
    return true;
}

std::optional<QByteArray> SecretServiceKeychain::password(const QString& reference)
{
    Call call(*this);
    ItemRef found(itemAt(service(), reference));
    if (!found)
        return std::nullopt;
    GError* error = nullptr;
    if (secret_item_get_locked(found.get())) {
        // A one-node list on the stack that borrows the item, so there is nothing to free.
        GList single{found.get(), nullptr, nullptr};
        // The result counts the unlocked items. Zero without an error is possible, as when the
        // user dismisses the prompt, and is answered as nothing without a log line.
        if (secret_service_unlock_sync(service_, &single, nullptr, nullptr, &error) < 1) {
            if (error)
                logFailure("unlocking an item", error);
            return std::nullopt;
        }
    }
    // `itemAt` opens the item without its secret, so it has to be loaded before it can be read.
    if (!secret_item_load_secret_sync(found.get(), nullptr, &error)) {
        logFailure("reading a password", error);
        return std::nullopt;
    }
    ValueRef value(secret_item_get_secret(found.get()));
    // An item that holds no secret gives an empty password, distinct from the nullopt of a
    // failure.
    if (!value)
        return QByteArray();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied by length rather than up to a zero byte, and before `value` releases the buffer.
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

bool SecretServiceKeychain::setPassword(const QString& reference, const QByteArray& password)
{
    Call call(*this);
    ItemRef found(itemAt(service(), reference));
    if (!found)
        return false;
    ValueRef value(secret_value_new(password.constData(), password.size(), "text/plain"));
    GError* error = nullptr;
    if (!secret_item_set_secret_sync(found.get(), value.get(), nullptr, &error)) {
        logFailure("changing a password", error);
        return false;
    }
    return true;
}

bool SecretServiceKeychain::remove(const QString& reference)
{
    Call call(*this);
    ItemRef found(itemAt(service(), reference));
    if (!found)
        return false;
    // The creator is read from the stored item, not taken from the caller, so a caller can't claim
    // another program's item as its own.
    if (!itemOf(found.get()).isOwn()) {
        qCWarning(lcKeychain) << "keyring: refused to delete" << reference << "which another program made";
        return false;
    }
    GError* error = nullptr;
    if (!secret_item_delete_sync(found.get(), nullptr, &error)) {
        logFailure("deleting an item", error);
        return false;
    }
    return true;
}
