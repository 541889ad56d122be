#pragma once

#include <QString>

namespace talvane {

/// The elapsed time of a running reply or agent run: "950ms" below one
/// second (negative values too), else whole seconds and the milliseconds in
/// three digits, "12s 050ms". There is no minute form.
[[nodiscard]] QString formatLoadingDuration(qint64 milliseconds);

} // namespace talvane
