/*
 * Edits one project, with helper pages for typing a note and viewing a document. The fields write
 * each edit into ProjectEditorState, which does the storing and deleting; its changed signal leads
 * back to rebuild(), which refreshes the error line, the knowledge list and the enabled states.
 * Work that waits for a page, dialog or alert runs as a coroutine that checks through a QPointer
 * that the screen still exists before touching it again. The constructor adds the error line and
 * the three field sections first, because rebuild() relies on their positions in the column.
 */
#include "chat/widgets/project_screen.h"

#include "chat/project_editor_state.h"
#include "chat/widgets/assistant_markdown.h"
#include "chat/widgets/topic_icons.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/app_notice.h"
#include "ui/desktop_open.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/kit_painting.h"
#include "ui/plain_text_field.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The field look: the page background, a hairline border, rounded corners.
void styleField(QWidget *field)
{
    const IosColors colors = IosColors::current();
    // One sheet names both field classes, so single-line and multi-line fields look the same
    // whichever is passed in.
    field->setStyleSheet(
        u"QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
        "border-radius: 10px; padding: 8px 10px; font-size: 15px; }"_s.arg(
            colors.background().name(), colors.label().name(), colors.separator().name()));
}

QLineEdit *lineField(const QString &placeholderKey, int maximum)
{
    auto *field = new QLineEdit;
    field->setPlaceholderText(T(placeholderKey));
    field->setMaxLength(maximum);
    styleField(field);
    return field;
}

/// A multi-line field of at least `minimumLines` lines whose text is cut to
/// `maximum` UTF-16 code units as it is typed or pasted.
QPlainTextEdit *textField(const QString &placeholderKey, int maximum, int minimumLines)
{
    auto *field = new PlainTextField;
    field->setPlaceholderText(T(placeholderKey));
    field->setTabChangesFocus(true);
    styleField(field);
    // The field grows with its text, from `minimumLines` lines; the page scrolls.
    const int lineHeight = QFontMetrics(IosTextStyle{15}.font(field->font())).lineSpacing();
    // A plain text edit's layout reports its document height in lines, not pixels, hence the
    // multiplication. With a line height of 18 and a minimum of 3, five lines give 5 * 18 + 24 =
    // 114, while two lines still give 3 * 18 + 24 = 78.
    const auto fit = [field, minimumLines, lineHeight] {
        const qreal lines = field->document()->documentLayout()->documentSize().height();
        field->setFixedHeight(std::max(minimumLines, int(std::ceil(lines))) * lineHeight + 24);
    };
    QObject::connect(field->document()->documentLayout(),
                     &QAbstractTextDocumentLayout::documentSizeChanged, field, fit);
    // The signal reports later size changes; this call sets the height for the still empty field.
    fit();
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, maximum] {
        const QString text = field->toPlainText();
        if (text.size() <= maximum)
            return;
        // Removes the part from `maximum` to the end. The removal emits textChanged again, and
        // that nested call returns at the length check. This handler is connected before those the
        // screen adds, so they read the text already cut.
        QTextCursor cursor(field->document());
        cursor.setPosition(maximum);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
    return field;
}

QWidget *padded(QWidget *inner, QMargins margins)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(inner);
    return box;
}

// Builds a section around a body that isn't an IosSection, so rebuild()'s search for IosSection
// children doesn't disable the text fields. The side margin of 16 plus the text inset of 14 puts
// header and footer text 30 from the edge. Without a footer no label is made, so no spacing is
// left for it.
QWidget *section(const QString &header, QWidget *body, const QString &footer = {})
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 21, 16, 0);
    layout->setSpacing(6);
    // Header and footer are inset like those of the kit's grouped sections below them.
    const QMargins textInset(14, 0, 14, 0);
    auto *title = new IosLabel(header, {13, QFont::Normal, &IosColors::secondary});
    title->setUppercase(true);
    layout->addWidget(padded(title, textInset));
    layout->addWidget(body);
    if (!footer.isEmpty()) {
        auto *note = new IosLabel(footer, {13, QFont::Normal, &IosColors::secondary});
        note->setLines(IosLabel::Lines::wrap);
        layout->addWidget(padded(note, textInset));
    }
    return box;
}

QWidget *tintedIcon(TopicIcon icon, IosColorRole color)
{
    auto *label = new QLabel;
    label->setFixedSize(30, 30);
    label->setAlignment(Qt::AlignCenter);
    // The pixmap is drawn for the label's pixel ratio to stay sharp on dense screens. `color`
    // points to a member function of IosColors, called here on the current colours. A 22 icon in
    // the 30 box leaves 4 on each side.
    label->setPixmap(kitPainting::tintedIcon(topicIcon(icon), QSize(22, 22), label->devicePixelRatioF(),
                                             (IosColors::current().*color)()));
    return label;
}

QWidget *accentIcon(TopicIcon icon)
{
    return tintedIcon(icon, &IosColors::blue);
}

/// The page of a typed note: a name and the text. Save hands both to the
/// editor, which adds the note; the page closes only when that succeeded and
/// otherwise shows the error above the fields, keeping what was typed.
class KnowledgeNotePage final : public ProjectPage
{
public:
    // `add` reports success with nullopt and failure with the error to show, so an empty optional
    // is the good case in submit().
    explicit KnowledgeNotePage(std::function<std::optional<QString>(QString, QString)> add)
        : m_add(std::move(add))
    {
        setObjectName(u"knowledge-note"_s);
        QWidget *save = textButton(u"i18n.save"_s, [this] { submit(); });
        save->setObjectName(u"save"_s);
        setAppBar(
            iosAppBar(u"i18n.knowledge_note"_s, {save}, nullptr, backButton([this] { closePage(); })));
        m_error = new IosLabel(QString(), {14, QFont::Normal, &IosColors::destructive});
        m_error->setObjectName(u"error-line"_s);
        m_error->setLines(IosLabel::Lines::wrap);
        m_error->hide();
        content()->addWidget(padded(m_error, QMargins(32, 12, 32, 0)));
        m_name = lineField(u"i18n.knowledge_name"_s, ProjectEditorState::documentNameLimit);
        m_name->setObjectName(u"note-name"_s);
        content()->addWidget(padded(m_name, QMargins(16, 16, 16, 0)));
        m_text = textField(u"i18n.knowledge_content"_s, ProjectEditorState::noteLimit, 12);
        m_text->setObjectName(u"note-content"_s);
        content()->addWidget(padded(m_text, QMargins(16, 12, 16, 0)));
    }

private:
    void submit()
    {
        const std::optional<QString> error = m_add(m_name->text(), m_text->toPlainText());
        if (!error) {
            // The note is already added at this point; the true result merely ends the page, and
            // writeNote() ignores it.
            closePage(true);
            return;
        }
        m_error->setKey(*error);
        m_error->show();
    }

    std::function<std::optional<QString>(QString, QString)> m_add;
    IosLabel *m_error;
    QLineEdit *m_name;
    QPlainTextEdit *m_text;
};

/// The page of one document: its text (Markdown for ".md" and ".markdown"),
/// a copy button and a delete button, which closes the page with true.
class KnowledgeDocumentPage final : public ProjectPage
{
public:
    KnowledgeDocumentPage(const QString &name, const QString &text)
    {
        setObjectName(u"knowledge-document"_s);
        auto *copy = new IosNavButton(topicIcon(TopicIcon::copy),
                                      [text] { QGuiApplication::clipboard()->setText(text); });
        copy->setObjectName(u"copy"_s);
        copy->setAccessibleName(T(u"i18n.copy_message"_s));
        // Deletes nothing itself: true tells openDocument() to ask for confirmation and then
        // delete. The back button closes with an empty result, which reads as false there.
        QWidget *remove = textButton(
            u"i18n.delete"_s, [this] { closePage(true); }, true);
        remove->setObjectName(u"delete"_s);
        setAppBar(iosAppBar(name, {copy, remove}, nullptr, backButton([this] { closePage(); })));
        if (ProjectEditorState::isMarkdownName(name)) {
            auto *markdown = new AssistantMarkdown;
            markdown->setObjectName(u"markdown"_s);
            markdown->setMarkdown(text);
            markdown->setLinkHandler([this](const QString &href) { openLink(href); });
            content()->addWidget(padded(markdown, QMargins(20, 16, 20, 0)));
        } else {
            auto *plain = new QLabel(text);
            plain->setObjectName(u"plain-text"_s);
            plain->setWordWrap(true);
            // A QLabel otherwise guesses the format, and a document that looks like HTML would be
            // rendered instead of shown as written.
            plain->setTextFormat(Qt::PlainText);
            plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            QPalette palette = plain->palette();
            palette.setColor(QPalette::WindowText, IosColors::current().label());
            plain->setPalette(palette);
            content()->addWidget(padded(plain, QMargins(20, 16, 20, 0)));
        }
    }

private:
    QCoro::Task<> openLink(QString href)
    {
        const QUrl url(href, QUrl::StrictMode);
        const bool web = url.isValid() && (url.scheme() == u"http"_s || url.scheme() == u"https"_s)
                         && !url.host().isEmpty();
        if (!web)
            co_return;
        // The page can be closed while the desktop handles the link; the notice needs it as
        // context, so it is skipped then.
        QPointer self(this);
        const bool opened = co_await openWithDesktop(url);
        if (!opened && self)
            showAppNotice(this, u"i18n.unable_to_open_this_link"_s);
    }
};

QCoro::Task<QString> platformFilePicker(QWidget *context)
{
    // Not deleted on close: the awaited `finished` arrives queued on the dialog
    // itself, and a dialog deleted before that would never hand the answer back.
    QPointer<QFileDialog> dialog = new QFileDialog(context);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return QString();
    // The selection is read before the dialog is released. It can be non-empty even after a
    // cancel, so the result code is checked as well.
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return QString();
    co_return files.constFirst();
}

} // namespace

ProjectScreen::ProjectScreen(ChatStore &store, std::optional<ChatProject> project, QWidget *parent)
    : ProjectPage(parent), m_state(new ProjectEditorState(store, std::move(project), this)),
      m_pickFile(platformFilePicker)
{
    setObjectName(u"project-screen"_s);
    // Created before the first rebuild(), which sets its enabled state.
    m_saveButton = textButton(u"i18n.save"_s, [this] { save(); });
    m_saveButton->setObjectName(u"save"_s);
    setAppBar(iosAppBar(u"i18n.project_space"_s, {m_saveButton}, nullptr,
                        backButton([this] { closePage(); })));

    m_error = new IosLabel(QString(), {14, QFont::Normal, &IosColors::destructive});
    m_error->setObjectName(u"error-line"_s);
    m_error->setLines(IosLabel::Lines::wrap);
    content()->addWidget(padded(m_error, QMargins(32, 12, 32, 0)));

    m_name = lineField(u"i18n.project_name"_s, ProjectEditorState::nameLimit);
    m_name->setObjectName(u"project-name"_s);
    m_name->setText(m_state->name);
    // Each edit goes straight to the state, so save() has no need to read the widgets.
    connect(m_name, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state->name = text; });
    content()->addWidget(section(u"i18n.project_name"_s, m_name));

    m_instructions = textField(u"i18n.project_instructions"_s, ProjectEditorState::instructionsLimit, 3);
    m_instructions->setObjectName(u"project-instructions"_s);
    m_instructions->setPlainText(m_state->instructions);
    connect(m_instructions, &QPlainTextEdit::textChanged, this,
            [this] { m_state->instructions = m_instructions->toPlainText(); });
    content()->addWidget(
        section(u"i18n.project_instructions"_s, m_instructions, u"i18n.project_instructions_detail"_s));

    m_memory = textField(u"i18n.project_memory"_s, ProjectEditorState::memoryLimit, 3);
    m_memory->setObjectName(u"project-memory"_s);
    m_memory->setPlainText(m_state->memory);
    connect(m_memory, &QPlainTextEdit::textChanged, this,
            [this] { m_state->memory = m_memory->toPlainText(); });
    content()->addWidget(section(u"i18n.project_memory"_s, m_memory, u"i18n.project_memory_detail"_s));

    // Connected before load(), so that a change it signals reaches the screen. The direct
    // rebuild() gives the page its sections even if no signal comes.
    connect(m_state, &ProjectEditorState::changed, this, &ProjectScreen::rebuild);
    rebuild();
    m_state->load();
}

ProjectScreen::~ProjectScreen() = default;

QCoro::Task<> ProjectScreen::open(QWidget *context, ChatStore &store, std::optional<ChatProject> project)
{
    auto *page = new ProjectScreen(store, std::move(project));
    co_await pushPage(context, page);
}

// Runs on each change of the state. The knowledge section is thrown away and built again from the
// documents, whereas the text fields are left alone, so typing and cursor position survive.
void ProjectScreen::rebuild()
{
    m_saveButton->setEnabled(!m_state->busy());
    const std::optional<QString> &error = m_state->errorText();
    m_error->setKey(error.value_or(QString()));
    // The padded box around the label is hidden, not just the label, so its margins take no room
    // when there is no error.
    m_error->parentWidget()->setVisible(error.has_value());

    // Null on the first run. Later the old section leaves the layout at once, so index 4 is free
    // again, but is deleted from the event loop because one of its rows may still be handling a
    // tap.
    if (m_knowledge) {
        content()->removeWidget(m_knowledge);
        m_knowledge->hide();
        m_knowledge->deleteLater();
    }
    QList<QWidget *> rows;
    for (const KnowledgeDocument &document : m_state->documents()) {
        auto *row = new IosRow(document.name);
        row->setObjectName(u"document-"_s + QString::number(document.id));
        row->setLeading(accentIcon(TopicIcon::document));
        row->setSubtitle(F(u"i18n.knowledge_characters"_s, {document.characters}));
        row->setChevron(true);
        // The document is copied into the action, which runs long after the loop and perhaps after
        // the state's list has changed.
        row->setTapAction([this, document] { openDocument(document); });
        rows.append(row);
    }
    auto *import = new IosRow(u"i18n.knowledge_import"_s);
    import->setObjectName(u"knowledge-import"_s);
    import->setLeading(accentIcon(TopicIcon::folder));
    import->setTapAction([this] { importFile();
});
rows.append(import);
auto *note = new IosRow(u"i18n.knowledge_note"_s);
note->setObjectName(u"knowledge-note-row"_s);
note->setLeading(accentIcon(TopicIcon::compose));
note->setTapAction([this] { writeNote(); });
rows.append(note);
auto *knowledge = new IosSection(rows);
knowledge->setObjectName(u"section-knowledge"_s);
knowledge->setHeader(u"i18n.knowledge_base"_s);
knowledge->setFooter(u"i18n.knowledge_detail"_s);
m_knowledge = knowledge;
content()->insertWidget(4, m_knowledge);

// Made once, as soon as the project has an id; a project without one has nothing to delete. It is
// appended, and since the knowledge section goes in at index 4, it stays below that on later
// rebuilds.
if (m_state->id() && !m_deleteSection) {
    auto *remove = new IosRow(u"i18n.delete_project"_s);
    remove->setObjectName(u"delete-project"_s);
    remove->titleLabel()->setColor(&IosColors::destructive);
    remove->setLeading(tintedIcon(TopicIcon::trash, &IosColors::destructive));
    remove->setTapAction([this] { confirmDeleteProject(); });
    m_deleteSection = new IosSection({remove});
    m_deleteSection->setObjectName(u"section-delete"_s);
    content()->addWidget(m_deleteSection);
}
// Blocks the knowledge and delete rows while the state is busy, as the save button is blocked
// above.
for (QWidget *page : findChildren<IosSection *>())
    page->setEnabled(!m_state->busy());
} // namespace talvane

// A failed save leaves the page open with the typed text.
void ProjectScreen::save()
{
    if (m_state->save())
        closePage();
}

QCoro::Task<> ProjectScreen::importFile()
{
    if (m_state->busy())
        co_return;
    // The picker can stay open for long, and the screen may be destroyed meanwhile; an empty path
    // means that nothing was chosen.
    QPointer guard(this);
    const QString path = co_await m_pickFile(this);
    if (!guard || path.isEmpty())
        co_return;
    m_state->importFile(path);
}

QCoro::Task<> ProjectScreen::writeNote()
{
    if (m_state->busy())
        co_return;
    QPointer guard(this);
    // Called by the note page on save, perhaps when this screen is gone, so it holds the guard
    // instead of `this`. A refusal without an error text falls back to the general message, since
    // nullopt would close the page as if the note had been added.
    auto *page = new KnowledgeNotePage([guard](QString name, QString text) -> std::optional<QString> {
        if (!guard)
            return T(u"i18n.project_operation_failed"_s);
        if (guard->m_state->addNote(name, text))
            return std::nullopt;
        return guard->m_state->errorText().value_or(T(u"i18n.project_operation_failed"_s));
    });
    co_await pushPage(this, page);
}

// Shows the document, then deletes it if the page closed with true and the user confirms.
// `document` is taken by value because the row that started this may be deleted during the waits.
// The guard is checked after each of the two waits, as the screen can vanish in either.
QCoro::Task<> ProjectScreen::openDocument(KnowledgeDocument document)
{
    QPointer guard(this);
    const QString text = m_state->documentText(document.id);
    auto *page = new KnowledgeDocumentPage(document.name, text);
    const QVariant result = co_await pushPage(this, page);
    if (!guard || !result.toBool())
        co_return;
    const QString question = u"i18n.knowledge_delete_detail"_s;
    const bool confirmed = co_await confirm(question);
    if (guard && confirmed)
        m_state->deleteDocument(document.id);
}

QCoro::Task<> ProjectScreen::confirmDeleteProject()
{
    QPointer guard(this);
    const QString question = u"i18n.delete_project_detail"_s;
    const bool confirmed = co_await confirm(question);
    // The order matters: nothing is deleted without a living screen and a yes, and the page closes
    // only if the deletion succeeded.
    if (guard && confirmed && m_state->deleteProject())
        closePage();
}

QCoro::Task<bool> ProjectScreen::confirm(QString text)
{
    const QString title = u"i18n.delete"_s;
    QList<AlertAction> actions{AlertAction{u"i18n.cancel"_s, QVariant(false), false},
                               AlertAction{u"i18n.delete"_s, QVariant(true), true}};
    const QVariant answer = co_await showAppAlert(this, title, text, actions);
    // An answer without a value converts to false, so an alert that ends without a choice counts
    // as cancel.
    co_return answer.toBool();
}

} // namespace talvane
