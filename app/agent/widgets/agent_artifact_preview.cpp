/*
 * Builds the preview page for one result file from its JSON record and its source text. The
 * constructor does all the work: it stacks a caption, the file's actions and the content in one
 * column and hands that to the page.
 */
#include "agent/widgets/agent_artifact_preview.h"

#include "agent/widgets/agent_result_actions.h"
#include "agent/widgets/agent_screen_hooks.h"
#include "agent/widgets/agent_text.h"
#include "agent/widgets/open_agent_artifact.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// Gives an empty name, and so an empty page title, when the record is not an object or its name is
// missing or not a string.
QString nameOf(const Json &artifact)
{
    if (artifact.is_object()) {
        if (const auto name = artifact.find("name"); name != artifact.end() && name->is_string())
            return QString::fromStdString(name->get<std::string>());
    }
    return QString();
}

} // namespace

AgentArtifactPreview::AgentArtifactPreview(const AgentTask &task, const Json &artifact,
                                           const AgentStore::ArtifactSource &source, QWidget *parent)
    : AgentPage(nameOf(artifact), parent)
{
    setObjectName(u"agent-artifact-preview"_s);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(0);
    layout->addWidget(
        new AgentText(T(u"i18n.agent_content_preview"_s), {14, QFont::Normal, &IosColors::secondary}));
    layout->addWidget(new AgentResultActions(task, artifact));
    layout->addSpacing(12);
    // A table bypasses the Markdown view, which would read an asterisk or underscore in a field as
    // formatting.
    if (source.table)
        layout->addWidget(new AgentText(source.content, {14}));
    else
        layout->addWidget(agentMarkdownView(source.content, openAgentLink));
    // The column is created without a parent and joins the page here; its layout has already
    // adopted the widgets above.
    content()->addWidget(column);
}

} // namespace talvane
