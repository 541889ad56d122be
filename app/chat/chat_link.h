#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace talvane {

/// The address a reply's link or web source may open in the external
/// browser: only http and https addresses with a host. Anything else
/// (mailto, file, relative or empty addresses) is refused with none.
[[nodiscard]] std::optional<QUrl> openableLink(const QString &href);

} // namespace talvane
