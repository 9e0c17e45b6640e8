#pragma once

#include "netconfig/DesktopTarget.h"

namespace tessiv::platform {

// GNOME's org.gnome.system.proxy settings through GSettings. A kind is enabled
// when the mode is 'manual' and its host is set; the mode 'auto' counts as an
// automatic proxy. Writing sets the mode to 'manual' while some kind is
// enabled and from 'manual' to 'none' when none is left. A plan's keys are
// the settings' paths ("/system/proxy/http/host") with the user's values in
// GVariant text, absent while a key holds its default; a write hands all of
// them to the settings backend in one change.
class GnomeProxySettings final : public DesktopTarget {
public:
    // configHome is used only with the keyfile backend, whose file is read
    // afresh for every session so that changes by other programs are seen.
    explicit GnomeProxySettings(QString configHome);

    QString id() const override { return QStringLiteral("gnome"); }
    QString name() const override { return QStringLiteral("GNOME"); }
    std::optional<QVariantMap> read(int& status) override;
    std::optional<StoreKeys> plan(const QVariantMap& configuration, int& status) override;
    std::optional<StoreKeys> planReturn(const StoreKeys& written, int& status) override;
    bool write(const StoreKeys& keys, int& status) override;
    bool notify(int& status) override;
    std::optional<QStringList> exceptions(int& status) override;
    QStringList watchPaths() const override;

    // Whether the schema is installed on this system.
    static bool isAvailable();

private:
    QString m_configHome;
};

}  // namespace tessiv::platform
