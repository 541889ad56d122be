/*
 * Lists the projects and hands the tapped choice to the caller. choose() pushes the page and
 * waits; a row closes it with a ProjectSelection in a QVariant, which choose() unpacks. load()
 * reads the list from the store and rebuild() turns it into rows, both at the start and after each
 * visit to the editor. The rows are made from scratch each time, so their actions hold copies
 * instead of references into the list.
 */
#include "chat/widgets/projects_screen.h"

#include "chat/widgets/project_screen.h"
#include "chat/widgets/topic_icons.h"
#include "core/project_store.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/kit_painting.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

QWidget *accentIcon(TopicIcon icon)
{
    auto *label = new QLabel;
    label->setFixedSize(30, 30);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(kitPainting::tintedIcon(topicIcon(icon), QSize(22, 22), label->devicePixelRatioF(),
                                             IosColors::current().blue()));
    return label;
}

} // namespace

ProjectsScreen::ProjectsScreen(ChatStore &store, bool hideAll, bool showUngrouped, QWidget *parent)
    : ProjectPage(parent), m_store(store), m_hideAll(hideAll), m_showUngrouped(showUngrouped)
{
    setObjectName(u"projects-screen"_s);
    auto *add = new IosNavButton(topicIcon(TopicIcon::plus), [this] { edit(std::nullopt); });
    add->setObjectName(u"add-project"_s);
    setAppBar(iosAppBar(u"i18n.projects"_s, {add}, nullptr, backButton([this] { closePage(); })));
    load();
}

QCoro::Task<std::optional<ProjectSelection>> ProjectsScreen::choose(QWidget *context, ChatStore &store,
                                                                    bool hideAll, bool showUngrouped)
{
    auto *page = new ProjectsScreen(store, hideAll, showUngrouped);
    const QVariant result = co_await pushPage(context, page);
    // The back button closes with an empty QVariant, which can't be converted, so leaving without
    // a choice becomes nullopt.
    if (!result.canConvert<ProjectSelection>())
        co_return std::nullopt;
    co_return result.value<ProjectSelection>();
}

void ProjectsScreen::load()
{
    try {
        // The list is assigned only after the read has succeeded. If it throws, the early return
        // also skips rebuild(), so the rows on screen keep matching m_projects.
        m_projects = ProjectStore(m_store).projects();
    } catch (const std::exception &error) {
        qWarning("Projects not read: %s", error.what());
        return;
    }
    rebuild();
}

void ProjectsScreen::rebuild()
{
    clearContent();
    QList<QWidget *> general;
    if (!m_hideAll) {
        auto *all = new IosRow(u"i18n.all_chats"_s);
        all->setObjectName(u"all-chats"_s);
        all->setLeading(accentIcon(TopicIcon::grid));
        all->setChevron(true);
        all->setTapAction([this] { closePage(QVariant::fromValue(ProjectSelection::allChats())); });
        general.append(all);
    }
    if (m_showUngrouped) {
        auto *ungrouped = new IosRow(u"i18n.ungrouped_chats"_s);
        ungrouped->setObjectName(u"ungrouped-chats"_s);
        ungrouped->setLeading(accentIcon(TopicIcon::tray));
        ungrouped->setChevron(true);
        ungrouped->setTapAction(
            [this] { closePage(QVariant::fromValue(ProjectSelection::ungrouped())); });
        general.append(ungrouped);
    }
    // With `hideAll` true and `showUngrouped` false there are no general rows, and no empty
    // section is added.
    if (!general.isEmpty())
        content()->addWidget(new IosSection(general));

    QList<QWidget *> rows;
    for (const ChatProject &project : std::as_const(m_projects)) {
        auto *row = new IosRow(project.name);
        row->setObjectName(u"project-"_s + QString::number(project.id));
        row->setLeading(accentIcon(TopicIcon::folder));
        // The whole project is captured by value: load() replaces m_projects, which would leave a
        // reference dangling. The button edits, while a tap on the row itself chooses.
        QWidget *manage = textButton(u"i18n.manage_project"_s, [this, project] { edit(project); });
        manage->setObjectName(u"manage"_s);
        row->setTrailing(manage);
        // The selection needs just the id, so the row's action copies that alone.
        const qint64 id = project.id;
        row->setTapAction([this, id] { closePage(QVariant::fromValue(ProjectSelection::project(id))); });
        rows.append(row);
    }
    auto *create = new IosRow(u"i18n.new_project"_s);
    create->setObjectName(u"new-project"_s);
    create->setLeading(accentIcon(TopicIcon::plus));
    create->setChevron(true);
    create->setTapAction([this] { edit(std::nullopt); });
    rows.append(create);
    auto *section = new IosSection(rows);
    section->setObjectName(u"section-projects"_s);
    section->setHeader(u"i18n.projects"_s);
    section->setFooter(u"i18n.projects_detail"_s);
    content()->addWidget(section);
}

// Reloads however the editor was closed, since documents or the project itself may have changed
// without a save. The guard covers this page being destroyed while the editor is open; `project`
// is by value to outlive the row that passed it.
QCoro::Task<> ProjectsScreen::edit(std::optional<ChatProject> project)
{
    QPointer guard(this);
    co_await ProjectScreen::open(this, m_store, std::move(project));
    if (guard)
        load();
}

} // namespace talvane
