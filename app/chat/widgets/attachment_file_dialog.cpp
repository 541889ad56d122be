#include "chat/widgets/attachment_file_dialog.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <QCoro/QCoroSignal>

namespace talvane {

QCoro::Task<QStringList> selectAttachmentFile(QWidget *parent)
{
    QPointer<QWidget> owner(parent);
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!owner || !dialog || result != QDialog::Accepted)
        co_return {};
    co_return dialog->selectedFiles().mid(0, 1);
}

} // namespace talvane
