#pragma once

#include "netconfig/DesktopTarget.h"

#include <QStringList>

namespace tessiv::platform {

// KDE's proxy settings: the [Proxy Settings] group of kioslaverc, edited as
// bytes line by line so that every other line stays byte for byte as it was.
// A kind's entry reads "scheme://host port" (also "host:port"); ProxyType 1 is
// manual, 2 to 4 count as automatic. A plan's keys are the entry names with
// their whole lines as values, "[Proxy Settings]" for a group it puts in and
// "[file]" for a file it creates, so that putting a plan back returns the
// exact bytes. A write replaces the file in one rename. After a write, KIO's
// running programs are told to reread their configuration over the session bus.
class KioslaveRc final : public DesktopTarget {
public:
    explicit KioslaveRc(QString path);

    QString id() const override { return QStringLiteral("kde"); }
    QString name() const override { return QStringLiteral("KDE"); }
    std::optional<QVariantMap> read(int& status) override;
    std::optional<StoreKeys> plan(const QVariantMap& configuration, int& status) override;
    std::optional<StoreKeys> planReturn(const StoreKeys& written, int& status) override;
    bool write(const StoreKeys& keys, int& status) override;
    bool notify(int& status) override;
    std::optional<QStringList> exceptions(int& status) override;
    QStringList watchPaths() const override;

    // KConfig's escaping of an entry value and its reverse.
    static QString escape(const QString& value);
    static QString unescape(const QString& value);

    struct ProxyAddress {
        QString host;
        std::optional<int> port;
        bool operator==(const ProxyAddress&) const = default;
    };
    // Parses an unescaped entry value; nothing when it is not an address.
    static std::optional<ProxyAddress> parseAddress(const QString& value);

private:
    QString m_path;
};

}  // namespace tessiv::platform
