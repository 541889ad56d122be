/*
 * Offers a finished result for export to a file or for saving as a note, with both buttons sharing
 * one busy state. A click goes through perform, which locks the buttons, awaits the chosen action
 * and unlocks them however it ends. Export reads the source, asks for a format, encodes and stores
 * the file and then copies it to the chosen path. The note action reads the same source and pushes
 * the editor page. Both watch their context widget, which may disappear during an await.
 */
#include "agent/widgets/agent_result_actions.h"

#include "agent/agent_artifact_encoding.h"
#include "agent/agent_result_files.h"
#include "agent/agent_store.h"
#include "agent/widgets/agent_icons.h"
#include "agent/widgets/agent_note_editor.h"
#include "agent/widgets/agent_page.h"
#include "agent/widgets/agent_spinner.h"
#include "agent/widgets/agent_text_button.h"
#include "core/chat_store.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/desktop_popup_menu.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// Clears the busy state when the action ends, also by a failure.
struct BusyReset
{
    // An action may outlive its widget, and reset uses that widget, so it runs only while the
    // owner still exists.
    QPointer<QObject> owner;
    std::function<void()> reset;
    ~BusyReset()
    {
        if (owner)
            reset();
    }
};

/// The desktop save dialog proposing `name`; the chosen path, or "" when cancelled.
QCoro::Task<QString> askSavePath(QWidget *context, QString name)
{
    // Not deleted on close: the awaited `finished` arrives queued on the dialog.
    QPointer<QFileDialog> dialog = new QFileDialog(context->window());
    dialog->setObjectName(u"agent-export-dialog"_s);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(name);
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog is a child of the window and can be destroyed with it during the wait; that
    // counts as a cancel.
    if (!dialog)
        co_return QString();
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return QString();
    co_return chosen.first();
}

/// Copies the export to `target`, replacing what the user agreed to replace.
void copyExport(const QString &exported, const QString &target)
{
    // Has to come first: if both paths are the same file, removing the target would delete the
    // export itself.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(exported).absoluteFilePath())
        return;
    // QFile::copy does not overwrite, so an existing target has to be removed beforehand.
    if (QFile::exists(target) && !QFile::remove(target))
        throw FormatError(u"Export copy failed"_s);
    if (!QFile::copy(exported, target))
        throw FormatError(u"Export copy failed"_s);
}

} // namespace

AgentResultActions::AgentResultActions(AgentTask task, std::optional<Json> artifact, QWidget *parent)
    : QWidget(parent), m_task(std::move(task)), m_artifact(std::move(artifact))
{
    setObjectName(u"agent-result-actions"_s);
    m_spinner = new AgentSpinner(20);
    m_export = new AgentTextButton(u"i18n.agent_export"_s);
    m_export->setObjectName(u"agent-export"_s);
    m_note = new AgentTextButton(u"i18n.agent_save_note"_s);
    m_note->setObjectName(u"agent-save-note"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    layout->addWidget(m_export, 0, Qt::AlignVCenter);
    layout->addWidget(m_note, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    connect(m_export, &QAbstractButton::clicked, this,
            [this] { perform([this] { return exportAgentResult(m_export, m_task, m_artifact); }); });
    connect(m_note, &QAbstractButton::clicked, this,
            [this] { perform([this] { return saveAgentNote(m_note, m_task, m_artifact); }); });
    refresh();
}

void AgentResultActions::refresh()
{
    m_spinner->setVisible(m_busy);
    m_export->setEnabled(!m_busy);
    m_note->setEnabled(!m_busy);
}

// Taking the action by value keeps the callable and its captures in this coroutine's frame until
// the awaited task is done. A call made while another action runs returns without starting
// anything.
QCoro::Task<> AgentResultActions::perform(std::function<QCoro::Task<>()> action)
{
    if (m_busy)
        co_return;
    m_busy = true;
    refresh();
    // Runs when the frame is destroyed, so an exception from the action also releases the buttons.
    const BusyReset reset{this, [this] {
                              m_busy = false;
                              refresh();
                          }};
    co_await action();
}

QCoro::Task<> exportAgentResult(QWidget *context, AgentTask task, std::optional<Json> artifact)
{
    // Checked again after the waits, before the widget is used, because the page may have been
    // closed in the meantime.
    QPointer<QWidget> guard(context);
    bool failed = false;
    try {
        const AgentStore store(ChatStore::instance());
        const AgentStore::ArtifactSource source = agentResultSource(store, task, artifact);
        if (!guard)
            co_return;
        QList<DesktopPopupEntry<int>> entries;
        const QList<AgentArtifactFormat> formats = agentExportFormats(source.table);
        for (const AgentArtifactFormat format : formats) {
            // The entry carries the format as an int, which is turned back into a format once the
            // user has chosen.
            entries.append({int(format), format.label() + u" (."_s + format.extension() + u')',
                            agentIcon(AgentIcon::document)});
        }
        QWidget *anchor = guard.data();
        const std::optional<int> chosen = co_await showDesktopPopupMenu(anchor, entries);
        if (!guard || !chosen)
            co_return;
        const AgentArtifactFormat format = AgentArtifactFormat::Value(*chosen);
        QString content = source.content;
        const QByteArray bytes = co_await encodeAgentArtifact(format, std::move(content));
        // Written before the save dialog opens, so the stored export remains even when the user
        // cancels there.
        const QString exported = writeAgentExport(store, task, format, bytes);
        if (!guard)
            co_return;
        const QString name = agentExportName(artifact, format);
        QWidget *dialogParent = guard.data();
        const QString target = co_await askSavePath(dialogParent, name);
        if (target.isEmpty())
            co_return;
        copyExport(exported, target);
    } catch (const std::exception &failure) {
        qWarning("Agent result not exported: %s", failure.what());
        // A coroutine cannot await inside a catch handler, so the failure is noted here and the
        // alert is shown after the block.
        failed = true;
    }
    if (failed && guard) {
        const QString message = T(u"i18n.agent_export_failed"_s);
        co_await agentResultNotice(guard.data(), message);
    }
}

QCoro::Task<> saveAgentNote(QWidget *context, AgentTask task, std::optional<Json> artifact)
{
    QPointer<QWidget> guard(context);
    // Stays empty only when reading fails. A result with empty text still holds a value and opens
    // the editor.
    std::optional<QString> content;
    try {
        const AgentStore store(ChatStore::instance());
        content = agentResultSource(store, task, artifact).content;
    } catch (const std::exception &failure) {
        qWarning("Agent note source not read: %s", failure.what());
    }
    if (!guard)
        co_return;
    if (!content) {
        const QString message = T(u"i18n.attachment_unavailable"_s);
        co_await agentResultNotice(guard.data(), message);
        co_return;
    }
    // Last use of the three values, so they are moved into the editor; the context widget is
    // needed only to find the navigator.
    auto *editor = new AgentNoteEditor(std::move(task), std::move(*content), std::move(artifact));
    co_await AgentPage::pushPage(guard.data(), editor);
}

QCoro::Task<> agentResultNotice(QWidget *context, QString message)
{
    // These locals stay in the coroutine frame, and so remain valid until the alert has closed.
    const QString noTitle;
    const QList<AlertAction> actions{okAlertAction()};
    co_await showAppAlert(context, noTitle, message, actions);
}

} // namespace talvane
