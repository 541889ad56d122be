/*
 * Runs a form page that saves an agent's result as a note in a project. The constructor builds the
 * fields and calls loadProject(), which looks up the chosen project; selectProject() changes the
 * choice and loads it again. refresh() derives what is enabled from m_saving and m_projectId, so
 * it has to follow a change to either. save() locks the form, stores the note and then closes the
 * page or shows the error.
 */
#include "agent/widgets/agent_note_editor.h"

#include "agent/agent_artifact_format.h"
#include "agent/agent_store.h"
#include "agent/widgets/agent_result_actions.h"
#include "agent/widgets/agent_screen_hooks.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "core/project_store.h"
#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/plain_text_field.h"

#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The field look: the page background, a hairline border, rounded corners.
void styleField(QWidget *field)
{
    // The colours are fixed in the sheet at this moment, so the constructor calls this again when
    // the preferences change.
    const IosColors colors = IosColors::current();
    field->setStyleSheet(u"QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                         "border-radius: 10px; padding: 12px; font-size: 15px; }"_s.arg(
                             colors.surface().name(), colors.label().name(), colors.separator().name()));
}

/// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString &text, int count)
{
    // Stepping by grapheme keeps a joined emoji or a letter with a combining accent whole, where
    // cutting by UTF-16 unit could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer characters than asked for, so it is returned whole.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

/// The proposed note name: the artifact's name, else the task's goal.
QString proposedTitle(const AgentTask &task, const std::optional<Json> &artifact)
{
    QString base = task.goal;
    bool table = false;
    if (artifact && artifact->is_object()) {
        if (const auto name = artifact->find("name"); name != artifact->end() && name->is_string())
            base = QString::fromStdString(name->get<std::string>());
        // The file's format decides only whether the note counts as a table; it is read from
        // "file", not from the displayed name. Without a usable entry the note is treated as text.
        if (const auto file = artifact->find("file"); file != artifact->end() && file->is_string()) {
            const std::optional<AgentArtifactFormat> format = AgentArtifactFormat::forName(
                QString::fromStdString(file->get<std::string>()));
            table = format
                    && (*format == AgentArtifactFormat::csv || *format == AgentArtifactFormat::excel);
        }
    }
    return AgentStore::agentNoteName(firstCharacters(base, 120), table);
}

// The origin stored with the note: the artifact's file, or "answer" when the text has no file
// behind it.
QString sourceFile(const std::optional<Json> &artifact)
{
    if (artifact && artifact->is_object()) {
        if (const auto file = artifact->find("file"); file != artifact->end() && file->is_string())
            return QString::fromStdString(file->get<std::string>());
    }
    return u"answer"_s;
}

// Gives a single widget its own margins, which a box layout cannot do for one of its items. The
// box adopts the widget.
QWidget *padded(QWidget *inner, QMargins margins)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(inner);
    return box;
}

} // namespace

// The project id is read from m_task because the parameter has already been moved from, so m_task
// must be declared before m_projectId.
AgentNoteEditor::AgentNoteEditor(AgentTask task, QString text, std::optional<Json> artifact,
                                 QWidget *parent)
    : AgentPage(u"i18n.agent_save_note"_s, parent), m_task(std::move(task)),
      m_artifact(std::move(artifact)), m_projectId(m_task.projectId)
{
    setObjectName(u"agent-note-editor"_s);
    m_projectRow = new IosRow(u"i18n.projects"_s);
    m_projectRow->setObjectName(u"agent-note-project"_s);
    m_projectRow->setChevron(true);
    m_projectRow->setTapAction([this] {
        if (!m_saving)
            selectProject();
    });
    auto *section = new IosSection({m_projectRow});
    section->setHeader(u"i18n.agent_note_detail"_s);
    content()->addWidget(section);

    m_title = new QLineEdit(proposedTitle(m_task, m_artifact));
    m_title->setObjectName(u"agent-note-title"_s);
    m_title->setPlaceholderText(T(u"i18n.agent_note_title"_s));
    // Also shortens a proposed title that is longer than the limit.
    m_title->setMaxLength(maxTitleLength);
    styleField(m_title);

    m_body = new PlainTextField(text);
    m_body->setObjectName(u"agent-note-body"_s);
    // Tab moves on to the next control instead of inserting a tab character.
    m_body->setTabChangesFocus(true);
    styleField(m_body);
    const int lineHeight = QFontMetrics(IosTextStyle{15}.font(m_body->font())).lineSpacing();
    // Room for ten lines plus the 12 pixels of padding that styleField sets above and below.
    m_body->setMinimumHeight(10 * lineHeight + 24);
    connect(m_body, &QPlainTextEdit::textChanged, m_body, [body = m_body] {
        // The count includes the document's final paragraph separator, hence the minus one.
        // Removing the excess emits textChanged again, and that nested call returns here because
        // the length now fits.
        if (body->document()->characterCount() - 1 <= maxBodyLength)
            return;
        QTextCursor cursor(body->document());
        cursor.setPosition(maxBodyLength);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });

    m_error = new IosLabel(QString(), {15, QFont::Normal, &IosColors::destructive});
    m_error->setObjectName(u"agent-note-error"_s);
    m_error->setLines(IosLabel::Lines::wrap);
    m_save = new IosPrimaryButton(u"i18n.save"_s);
    m_save->setObjectName(u"agent-note-save"_s);

    auto *form = new QWidget;
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(18, 18, 18, 18);
    formLayout->setSpacing(0);
    formLayout->addWidget(m_title);
    formLayout->addSpacing(12);
    formLayout->addWidget(m_body);
    formLayout->addWidget(padded(m_error, {0, 12, 0, 12}));
    formLayout->addSpacing(16);
    formLayout->addWidget(m_save);
    content()->addWidget(form);

    connect(&AppPreferences::instance(), &AppPreferences::changed, this, [this] {
        styleField(m_title);
        styleField(m_body);
    });
    refresh();
    loadProject();
}

// The visible error, or an empty string. isHidden() tests the label's own state, so the answer
// does not depend on the page being on screen.
QString AgentNoteEditor::error() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void AgentNoteEditor::setError(const QString &text)
{
    // Receives either a translation key or, from save(), the message of a FormatError. Empty text
    // clears and hides the label.
    m_error->setKey(text);
    m_error->setVisible(!text.isEmpty());
}

void AgentNoteEditor::refresh()
{
    // Until a project is known, the row shows the prompt to select one.
    m_projectRow->setSubtitle(m_projectName.value_or(u"i18n.agent_select_project"_s));
    m_projectRow->setEnabled(!m_saving);
    m_title->setEnabled(!m_saving);
    m_body->setEnabled(!m_saving);
    setBackEnabled(!m_saving);
    // Without a project, or during a save, the button has no action and a press cannot start one.
    if (!m_saving && m_projectId)
        m_save->setAction([this] { save(); });
    else
        m_save->setAction({});
    if (m_error->key().isEmpty())
        m_error->hide();
}

// Looks the project up by id. If it no longer exists, id and name are both cleared, which takes
// away the save action until another is chosen. If the lookup throws, both keep their values and
// the error is shown.
void AgentNoteEditor::loadProject()
{
    try {
        ProjectStore projects(ChatStore::instance());
        const std::optional<ChatProject> project = projects.project(m_projectId);
        m_projectId = project ? std::optional(project->id) : std::nullopt;
        m_projectName = project ? std::optional(project->name) : std::nullopt;
    } catch (const std::exception &failure) {
        qWarning("Project of an agent note not loaded: %s", failure.what());
        setError(u"i18n.agent_save_failed"_s);
    }
    refresh();
}

QCoro::Task<> AgentNoteEditor::selectProject()
{
    const auto &choose = agentScreenHooks().chooseProject;
    // With no chooser installed, tapping the row does nothing.
    if (!choose)
        co_return;
    // The page can be destroyed while the chooser is open, so the members may be used only after
    // this pointer has been checked.
    QPointer<AgentNoteEditor> self(this);
    const std::optional<qint64> chosen = co_await choose(this);
    // Leaving the chooser without a choice keeps the current project.
    if (!self || !chosen)
        co_return;
    m_projectId = chosen;
    loadProject();
}

// A failed save leaves the form open with its contents, so the user can correct it and try again.
QCoro::Task<> AgentNoteEditor::save()
{
    if (m_saving || !m_projectId)
        co_return;
    // Set before refresh(), which then disables the fields, the project row and the way back.
    m_saving = true;
    setError(QString());
    refresh();
    QPointer<AgentNoteEditor> self(this);
    std::optional<AgentStore::NoteResult> saved;
    try {
        AgentStore store(ChatStore::instance());
        saved = store.saveProjectNote(m_task, *m_projectId, m_title->text(), m_body->toPlainText(),
                                      sourceFile(m_artifact));
    } catch (const FormatError &failure) {
        // A FormatError carries a message meant for the user; other failures are logged and shown
        // as a general one.
        setError(failure.message());
    } catch (const std::exception &failure) {
        qWarning("Agent note not saved: %s", failure.what());
        setError(u"i18n.agent_save_failed"_s);
    }
    if (saved) {
        // The store reports whether it created the note or found it already there; both count as
        // success and close the page.
        const QString message = T(saved->created ? u"i18n.agent_note_saved"_s
                                                 : u"i18n.agent_note_exists"_s);
        // m_saving stays set while the notice is up, so the note cannot be saved twice. The page
        // may be gone afterwards, hence the check before it is touched.
        co_await agentResultNotice(this, message);
        if (!self)
            co_return;
        m_saving = false;
        closePage();
        co_return;
    }
    // Reached only after a failure. refresh() unlocks the form and leaves the error visible, as it
    // hides only an empty one.
    m_saving = false;
    refresh();
}

} // namespace talvane
