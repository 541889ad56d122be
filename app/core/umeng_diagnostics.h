#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

/// The user's consent to usage statistics and crash reports, and the service
/// that gathers them. The service exists only on phone hosts; the desktop build
/// links no analytics or crash-report library and holds no service keys, so
/// here it is unsupported: `load` reads nothing, starts nothing and does not
/// notify, `enabled` stays unknown and `started` false.
///
/// Process-wide single instance, created on first use; GUI thread only.
class UmengDiagnostics final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static UmengDiagnostics &instance();

    /// Whether the service exists on this host: false on the desktop.
    [[nodiscard]] bool supported() const { return false; }

    /// The consent in force once loaded or chosen; unknown until then.
    [[nodiscard]] std::optional<bool> enabled() const { return std::nullopt; }

    /// Whether the service has been started.
    [[nodiscard]] bool started() const { return false; }

    /// Loads the stored consent and starts the service when consent is given.
    /// Unsupported hosts: completes at once without reading, starting or notifying.
    [[nodiscard]] QCoro::Task<> load();

Q_SIGNALS:
    /// The consent was loaded or chosen.
    void changed();

private:
    UmengDiagnostics() = default;
};

} // namespace talvane
