/*
 * Finds the stored file behind one artifact entry of a task, then either shows a named copy in the
 * file manager or opens a preview page on its source. The file lookup comes first on both routes,
 * so an entry it rejects throws before anything is shown.
 */
#include "agent/widgets/open_agent_artifact.h"

#include "agent/agent_result_files.h"
#include "agent/agent_store.h"
#include "agent/widgets/agent_artifact_preview.h"
#include "core/chat_store.h"
#include "core/search_source.h"
#include "ui/desktop_open.h"
#include "ui/file_reveal.h"

#include <QPointer>

namespace talvane {

QCoro::Task<> openOrShareAgentFile(QString file, QString name)
{
    const QString copy = namedAgentFile(file, name);
    co_await revealFileInManager(copy);
}

QCoro::Task<> openAgentArtifact(QWidget *context, AgentTask task, Json artifact, bool reveal)
{
    // Becomes null when the widget is destroyed, where the raw `context` would dangle.
    QPointer<QWidget> guard(context);
    const AgentStore store(ChatStore::instance());
    const QString file = store.artifactFile(task, artifact);
    if (!guard)
        co_return;
    if (reveal) {
        QString name;
        // A missing or non-string name leaves `name` empty, and `namedAgentFile` decides what
        // becomes of it.
        if (const auto entry = artifact.find("name"); entry != artifact.end() && entry->is_string())
            name = QString::fromStdString(entry->get<std::string>());
        co_await openOrShareAgentFile(file, name);
        co_return;
    }
    const AgentStore::ArtifactSource source = store.artifactSource(task, artifact);
    if (!guard)
        co_return;
    auto *preview = new AgentArtifactPreview(task, artifact, source);
    QWidget *anchor = guard.data();
    co_await AgentPage::pushPage(anchor, preview);
}

void openAgentLink(const QString &href)
{
    if (const std::optional<QUrl> url = safeSearchUrl(href))
        openWithDesktop(*url);
}

} // namespace talvane
