#pragma once

#include <QStringList>

#include <QCoro/QCoroTask>

class QWidget;

namespace talvane {

/// The desktop's open-file dialog for one attachment: a single existing file,
/// any type. Opened window-modal over `parent` and awaited without a nested
/// event loop; completes with the chosen file, or none when cancelled. The
/// dialog is a child of `parent`: when `parent` goes away meanwhile, the dialog
/// goes with it and the task never completes.
[[nodiscard]] QCoro::Task<QStringList> selectAttachmentFile(QWidget *parent);

} // namespace talvane
