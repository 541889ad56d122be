#include "chat/widgets/attachment_file_dialog.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <QCoro/QCoroSignal>

namespace talvane {

QCoro::Task<QStringList> selectAttachmentFile(QWidget *parent)
{
    // Not deleted on close: the awaited `finished` arrives queued on the dialog
    // itself, and a dialog deleted before that would never hand the answer back.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return {};
    const QStringList files = result == QDialog::Accepted ? dialog->selectedFiles().mid(0, 1)
                                                          : QStringList();
    dialog->deleteLater();
    co_return files;
}

} // namespace talvane
