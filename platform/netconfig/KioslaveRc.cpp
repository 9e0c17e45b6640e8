/*
 * Works on kioslaverc through a Document, a copy of its lines in memory. Reading, planning and
 * writing each load the file afresh, so nothing but the path outlives a call. plan() turns a
 * wanted configuration into the list of lines that differ, write() applies such a list and
 * replaces or deletes the file, and planReturn() builds the reverse list by undoing keys one after
 * another on its own copy. applyKeys() takes a list strictly in order: file, group, then entries
 * on the way in, and the opposite on the way back. notify() is independent of the file and only
 * sends a bus signal.
 */
#include "netconfig/KioslaveRc.h"

#include "files/AtomicFile.h"
#include "netconfig/ProxyKeys.h"

#include <gio/gio.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <unistd.h>

namespace tessiv::platform {

namespace {

constexpr qint64 kMaximumFile = 1 << 20;
const QByteArray kGroupHeader = QByteArrayLiteral("[Proxy Settings]");
const QByteArray kProxyType = QByteArrayLiteral("ProxyType");
const QByteArray kEntryKeys[3] = {QByteArrayLiteral("httpProxy"), QByteArrayLiteral("httpsProxy"),
                                  QByteArrayLiteral("socksProxy")};
// Used only when plan() writes an entry, since parseAddress() drops the scheme. The https kind is
// written with http too; an existing entry with another scheme but the same host and port is left
// alone.
const QString kSchemes[3] = {QStringLiteral("http"), QStringLiteral("http"), QStringLiteral("socks")};
// Keys of a plan that are not entries: the group (its value is the lines put
// in for it, a blank separator included) and the file itself.
const QString kGroupKey = QString::fromLatin1(kGroupHeader);
const QString kFileKey = QStringLiteral("[file]");

// A value that no reader takes for a number or a text.
QVariant unreadable() { return QVariant(QVariantList{}); }

// An entry's value as text; nothing when its bytes are not UTF-8.
std::optional<QString> decoded(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error instead of a state kept
    // for a next call. The conversion to QString below is what runs the decoder, so hasError()
    // means something only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return KioslaveRc::unescape(text);
}

// The file as lines of bytes, each without its "\n" (a "\r" before it stays
// part of the line), with the places of this group's entries. Only lines
// that are written are ever replaced; every other byte stays as it was.
struct Document {
    // Tells a missing file from an empty one, as both have no lines.
    bool exists = false;
    QList<QByteArray> lines;
    bool endsWithNewline = true;
    qsizetype groupHeader = -1;  // line index of "[Proxy Settings]", -1 when absent
    qsizetype groupEnd = -1;     // one past the group's last non-blank line

    // Must run after each insertion or removal, because both indexes shift. Only the first group
    // of this name counts. For the lines "[Proxy Settings]", "ProxyType=1", "", "[Other]" it gives
    // groupHeader 0 and groupEnd 2. A comment line counts as content, so a group holding just a
    // comment is not empty.
    void locateGroup() {
        groupHeader = groupEnd = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto trimmed = lines[i].trimmed();
            if (trimmed.startsWith('[')) {
                if (groupHeader >= 0) break;
                if (trimmed == kGroupHeader) {
                    groupHeader = i;
                    groupEnd = i + 1;
                }
            } else if (groupHeader >= 0 && !trimmed.isEmpty()) {
                groupEnd = i + 1;
            }
        }
    }

    // Lines end in "\r\n" when the group's header (or else the first line) does.
    QByteArray lineEnd() const {
        const auto index = groupHeader >= 0 ? groupHeader : 0;
        return index < lines.size() && lines[index].endsWith('\r') ? QByteArrayLiteral("\r") : QByteArray();
    }

    // The line index of a key's entry in the group (the last one counts).
    qsizetype find(const QByteArray& key) const {
        qsizetype found = -1;
        if (groupHeader < 0) return found;
        for (qsizetype i = groupHeader + 1; i < lines.size(); ++i) {
            const auto trimmed = lines[i].trimmed();
            if (trimmed.startsWith('[')) break;
            const auto equals = trimmed.indexOf('=');
            // Blanks around the name are ignored, but the name must match whole and in case; a
            // commented "#httpProxy=" line is therefore no entry. Requiring equals > 0 also lets
            // rawValue() rely on a "=" being there.
            if (equals > 0 && trimmed.left(equals).trimmed() == key) found = i;
        }
        return found;
    }

    std::optional<QByteArray> line(const QByteArray& key) const {
        const auto index = find(key);
        if (index < 0) return std::nullopt;
        return lines[index];
    }

    std::optional<QByteArray> rawValue(const QByteArray& key) const {
        const auto text = line(key);
        if (!text) return std::nullopt;
        return text->mid(text->indexOf('=') + 1).trimmed();
    }

    bool groupIsEmpty() const {
        return groupHeader >= 0 && groupEnd == groupHeader + 1;
    }

    // Replaces, inserts or, without a text, removes an entry's line. A new line goes in at
    // groupEnd, ahead of the blank lines that separate the next group. Without a group the text is
    // dropped, which is why a plan lists its group key before its entries.
    void setLine(const QByteArray& key, const std::optional<QByteArray>& text) {
        const auto index = find(key);
        if (!text) {
            if (index >= 0) {
                lines.removeAt(index);
                locateGroup();
            }
            return;
        }
        if (index >= 0) {
            lines[index] = *text;
        } else if (groupHeader >= 0) {
            lines.insert(groupEnd, *text);
            locateGroup();
        }
    }

    // Puts in the lines of a new group at the end of the file.
    void addGroup(const QByteArray& inserted) {
        if (groupHeader >= 0) return;
        lines.append(inserted.split('\n'));
        locateGroup();
    }

    // Takes out a group whose lines were put in as `inserted`, while it holds
    // no entry.
    void removeGroup(const QByteArray& inserted) {
        if (!groupIsEmpty()) return;
        // The header is the last of the inserted lines, so the first one lies count - 1 above it.
        // For "\n[Proxy Settings]" with the header at index 5, count is 2 and first is 4, the
        // blank separator. If a line up there is no longer blank, the group stays.
        const auto count = inserted.count('\n') + 1;
        const auto first = groupHeader - (count - 1);
        for (qsizetype i = first; i < groupHeader; ++i) {
            if (i < 0 || !lines[i].trimmed().isEmpty()) return;
        }
        // Blank lines the group's end still holds go with it.
        auto end = groupHeader + 1;
        while (end < lines.size() && lines[end].trimmed().isEmpty()) ++end;
        // Something follows the group, so it no longer sits at the end where it was put in, and
        // nothing is taken out.
        if (end != lines.size()) return;
        lines.erase(lines.begin() + first, lines.end());
        locateGroup();
    }

    QByteArray bytes() const {
        auto text = lines.join('\n');
        if (endsWithNewline && !lines.isEmpty()) text += '\n';
        return text;
    }
};

// A missing file is no failure: it gives an empty Document with exists false and leaves status
// alone. Every other read error goes to status.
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
    document.exists = true;
    auto text = *bytes;
    // Remembering the last newline lets bytes() give back the same content. "a\nb" becomes two
    // lines without a final newline, "\n" becomes one empty line with it, and an empty file has no
    // lines at all.
    document.endsWithNewline = text.isEmpty() || text.endsWith('\n');
    if (text.endsWith('\n')) text.chop(1);
    if (!bytes->isEmpty()) document.lines = text.split('\n');
    document.locateGroup();
    return document;
}

// ProxyType as a number; nothing when the entry is absent (0), -1 when unreadable.
int proxyType(const Document& document) {
    const auto value = document.rawValue(kProxyType);
    if (!value) return 0;
    // An entry that is there but holds no number, such as "ProxyType=", gives -1, so read() can
    // tell it from an absent one.
    bool ok = false;
    const int type = value->toInt(&ok);
    return ok ? type : -1;
}

// Applies a plan's keys to the document in order; tells whether the file is
// to go because it was put in by the plan that is undone and nothing is left.
bool applyKeys(Document& document, const StoreKeys& keys) {
    bool removeFile = false;
    for (const auto& key : keys) {
        if (key.key == kFileKey) {
            // The file key only records the wish. Whether the file may go is decided after the
            // whole list, when no line is left.
            removeFile = !key.written;
        } else if (key.key == kGroupKey) {
            if (key.written) document.addGroup(*key.written);
            else if (key.before) document.removeGroup(*key.before);
        } else {
            document.setLine(key.key.toUtf8(), key.written);
        }
    }
    return removeFile && document.lines.isEmpty();
}

}  // namespace

KioslaveRc::KioslaveRc(QString path) : m_path(std::move(path)) {}

// Blanks are escaped only at the two ends, where rawValue() would trim them away on reading; " a b
// " becomes "\sa b\s".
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
        // Pairs are consumed from the left, so an escaped backslash followed by "n" yields a
        // backslash and an "n", not a newline. A single backslash at the very end is kept as it
        // is.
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
    // An empty value is a valid address without a host, which differs from nothing, the result for
    // text that cannot be parsed.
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
        const auto entry = document->rawValue(kEntryKeys[i]);
        bool hasHost = false;
        if (entry) {
            const auto text = decoded(*entry);
            const auto address = text ? parseAddress(*text) : std::nullopt;
            if (!address) {
                // The key is still inserted, so that an entry which cannot be understood does not
                // look like one that is absent.
                configuration.insert(keys.address, unreadable());
            } else {
                configuration.insert(keys.address, address->host);
                if (address->port) configuration.insert(keys.port, qint64(*address->port));
                hasHost = !address->host.isEmpty();
            }
        }
        // ProxyType is one switch for all kinds, so a kind is on only if the type is 1 and its own
        // entry names a host.
        configuration.insert(keys.enabled, type < 0 ? unreadable() : QVariant(qint64(type == 1 && hasHost ? 1 : 0)));
    }
    configuration.insert(proxykeys::kProxyAutoConfigEnable, qint64(type >= 2 && type <= 4 ? 1 : 0));
    return configuration;
}

std::optional<QStringList> KioslaveRc::exceptions(int& status) {
    const auto document = load(m_path, status);
    if (!document) return std::nullopt;
    const auto entry = document->rawValue(QByteArrayLiteral("NoProxyFor"));
    if (!entry) return QStringList();
    const auto text = decoded(*entry);
    if (!text) {
        status = EINVAL;
        return std::nullopt;
    }
    QStringList hosts;
    for (const auto& part : text->split(u',', Qt::SkipEmptyParts)) {
        const auto host = part.trimmed();
        if (!host.isEmpty()) hosts.append(host);
    }
    return hosts;
}

QStringList KioslaveRc::watchPaths() const { return {QFileInfo(m_path).absolutePath()}; }

std::optional<StoreKeys> KioslaveRc::plan(const QVariantMap& configuration, int& status) {
    const auto document = load(m_path, status);
    if (!document) return std::nullopt;
    const auto anyEnabled =
        checkKinds(configuration, [](int, qint64 port) { return port >= 0 && port <= 65535; }, status);
    if (!anyEnabled) return std::nullopt;
    const auto lineEnd = document->lineEnd();
    StoreKeys entries;
    // Records a key only if its whole line would differ, line ending included. No text means the
    // entry is to be absent.
    auto change = [&](const QByteArray& key, const std::optional<QByteArray>& text) {
        const auto current = document->line(key);
        const auto written = text ? std::optional(key + '=' + *text + lineEnd) : std::nullopt;
        if (current != written) entries.append(StoreKey{QString::fromUtf8(key), current, written});
    };
    for (int i = 0; i < 3; ++i) {
        const auto& keys = proxykeys::kKindKeys[i];
        if (!configuration.contains(keys.address)) {
            change(kEntryKeys[i], std::nullopt);
            continue;
        }
        ProxyAddress wanted{configuration.value(keys.address).toString(), std::nullopt};
        if (configuration.contains(keys.port)) wanted.port = int(configuration.value(keys.port).toLongLong());
        // An entry that already says the same stays as it is written.
        const auto current = document->rawValue(kEntryKeys[i]);
        const auto currentText = current ? decoded(*current) : std::nullopt;
        if (currentText && parseAddress(*currentText) == wanted) continue;
        // Without a host the entry is written empty and a wanted port is dropped, as an entry
        // cannot hold a port alone.
        auto text = wanted.host.isEmpty() ? QString() : kSchemes[i] + QStringLiteral("://") + wanted.host;
        if (wanted.port && !wanted.host.isEmpty()) text += u' ' + QString::number(*wanted.port);
        change(kEntryKeys[i], escape(text).toUtf8());
    }
    const int type = proxyType(*document);
    // The type is touched only to enter or leave manual mode. With no kind enabled, an automatic
    // type of 2 to 4 stays in force.
    if (*anyEnabled && type != 1) change(kProxyType, QByteArrayLiteral("1"));
    if (!*anyEnabled && type == 1) change(kProxyType, QByteArrayLiteral("0"));

    StoreKeys keys;
    // Only a line to be written needs a file and a group; a plan that just removes entries creates
    // neither. The file's value is empty but present, since an absent one would mean deletion to
    // applyKeys().
    const bool adds = std::any_of(entries.begin(), entries.end(), [](const StoreKey& k) { return k.written.has_value(); });
    if (adds && !document->exists) keys.append(StoreKey{kFileKey, std::nullopt, QByteArray()});
    if (adds && document->groupHeader < 0) {
        // If the last line is not blank, a separator goes in with the header: after "A=1" the
        // value is "\n[Proxy Settings]", which addGroup() splits into two lines.
        const bool separate = !document->lines.isEmpty() && !document->lines.last().trimmed().isEmpty();
        keys.append(StoreKey{kGroupKey, std::nullopt, (separate ? lineEnd + '\n' : QByteArray()) + kGroupHeader + lineEnd});
    }
    keys.append(entries);
    return keys;
}

std::optional<StoreKeys> KioslaveRc::planReturn(const StoreKeys& written, int& status) {
    auto document = load(m_path, status);
    if (!document) return std::nullopt;
    StoreKeys keys;
    // Entries first, then the group and the file they were put into.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
        if (it->before == it->written) continue;
        StoreKey back{it->key, std::nullopt, it->before};
        if (it->key == kFileKey) {
            // The file goes only if the plan created it and the keys undone so far have emptied
            // it.
            if (it->before || !document->exists || !document->lines.isEmpty()) continue;
            back.before = QByteArray();
        } else if (it->key == kGroupKey) {
            // The group must have been put in by the plan, hold no entry by now, and still have
            // the header line that was written, line ending included.
            if (it->before || !it->written || !document->groupIsEmpty() ||
                !it->written->endsWith(document->lines[document->groupHeader])) {
                continue;
            }
            back.before = it->written;
            // A group that cannot go as it came (something follows it) stays.
            auto rest = *document;
            rest.removeGroup(*it->written);
            if (rest.groupHeader >= 0) continue;
        } else {
            back.before = document->line(it->key.toUtf8());
            // The line was changed or removed since the plan was written, so it is left as it is
            // now.
            if (back.before != it->written) continue;
        }
        // Undoing each key on the copy at once lets the checks for the group and the file see what
        // the earlier keys leave behind.
        applyKeys(*document, {back});
        keys.append(back);
    }
    return keys;
}

// Applies the keys to the file as it is now, so changes to other lines since the plan was made are
// kept.
bool KioslaveRc::write(const StoreKeys& keys, int& status) {
    auto document = load(m_path, status);
    if (!document) return false;
    const auto before = document->bytes();
    const bool removeFile = applyKeys(*document, keys);
    if (removeFile && document->exists) {
        // A file that has vanished in the meantime is as good as deleted.
        if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT) {
            status = errno;
            return false;
        }
        return true;
    }
    const auto after = document->bytes();
    // Nothing to change means no rename, so folder watchers are not woken and a missing file is
    // not created.
    if (after == before && (document->exists || after.isEmpty())) return true;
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
    // A private connection, not the shared one, so it can be closed below. The message bus flag
    // makes GIO send the Hello call that a bus expects before other messages.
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
    // A null destination broadcasts the signal. Emitting only queues it and closing does not
    // flush, so without the flush it could be lost.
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
