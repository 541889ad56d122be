#pragma once

#include "agent/agent_task.h"
#include "core/json.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace talvane {

/// Shows a copy of the result file `file`, named `name`, selected in the
/// desktop file manager (see namedAgentFile and revealFileInManager). Throws
/// what those throw: FormatError "Artifact name" for a name with nothing
/// usable left, AttachmentException "i18n.attachment_unavailable" for a file
/// that is gone and "i18n.library_path_failed" when nothing could show it.
QCoro::Task<> openOrShareAgentFile(QString file, QString name);

/// Opens one entry of a task's "artifacts" for the page `context`: with
/// `reveal`, a readable copy of the file is shown in the file manager;
/// otherwise the text the file was made from opens in a preview page (with the
/// result actions), and the call completes when that page has closed. Nothing
/// happens once `context` is gone. Throws the store's FormatError for an entry
/// or source that fails its checks or cannot be read, and what
/// openOrShareAgentFile throws; callers show the failure.
QCoro::Task<> openAgentArtifact(QWidget *context, AgentTask task, Json artifact, bool reveal);

/// Opens `href` in the external browser when it is a safe web address (http
/// or https, a host, no user information); does nothing otherwise.
void openAgentLink(const QString &href);

} // namespace talvane
