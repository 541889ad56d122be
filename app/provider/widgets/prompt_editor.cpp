/*
 * Edits one prompt on a page whose values live in PromptEditorState. Typing goes to the state
 * through textEdited and textChanged, and the state's changed signal leads to refresh, which
 * updates the service row, the model field and the save button. Saving and deleting go through the
 * state and close the page with true when they succeed. Coroutines that wait for a sheet or an
 * alert check a QPointer before they touch the page again.
 */
#include "provider/widgets/prompt_editor.h"

#include "core/errors.h"
#include "i18n/i18n.h"
#include "provider/prompt_editor_state.h"
#include "provider/widgets/action_sheet.h"
#include "provider/widgets/provider_icons.h"
#include "ui/app_alert.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/plain_text_field.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// An Error supplies its own message(); other exceptions fall back to what(), read as UTF-8.
QString failureText(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const Error *>(&error))
        return ours->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// The state is a child of the page and is destroyed with it. A global prompt gets only the text
// field, while a model prompt also gets a service row and a model field; for the global one,
// m_providerRow and m_model stay null.
PromptEditor::PromptEditor(std::optional<QString> globalPrompt,
                           std::optional<QList<ProviderConfig>> providers,
                           std::optional<ModelPrompt> modelPrompt, QWidget *parent)
    : ScrollPage(parent), m_state(new PromptEditorState(std::move(globalPrompt), std::move(providers),
                                                        std::move(modelPrompt), this)),
      m_prompt(new PlainTextField)
{
    setObjectName(u"prompt-editor"_s);
    QList<QWidget *> actions;
    if (m_state->isExisting()) {
        auto *remove = new IosNavButton(providerIcon(ProviderIcon::trash), [this] { confirmDelete(); });
        remove->setObjectName(u"delete"_s);
        actions.append(remove);
    }
    setAppBar(iosAppBar(m_state->isGlobal() ? u"i18n.global_prompt"_s : u"i18n.model_prompts"_s, actions,
                        nullptr, backButton([this] { closePage(); })));

    if (!m_state->isGlobal()) {
        m_providerRow = new IosRow(u"i18n.model_services"_s);
        m_providerRow->setObjectName(u"provider"_s);
        // An existing prompt keeps its service and model: the row gets no tap action and the model
        // field is read-only.
        if (!m_state->isExisting()) {
            m_providerRow->setChevron(true);
            m_providerRow->setTapAction([this] { chooseProvider(); });
        }
        m_model = new QLineEdit;
        m_model->setObjectName(u"model"_s);
        m_model->setFrame(false);
        m_model->setMinimumHeight(36);
        m_model->setPlaceholderText(T(u"i18n.model_id"_s));
        m_model->setReadOnly(m_state->isExisting());
        m_model->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
        // textEdited fires for user input only, so the setText in refresh does not loop back into
        // the state.
        connect(m_model, &QLineEdit::textEdited, m_state, &PromptEditorState::setModel);
        auto *applies = new IosSection({m_providerRow, padded(m_model, QMargins(12, 8, 12, 8))});
        applies->setHeader(u"i18n.applies"_s);
        applies->setFooter(m_state->isExisting() ? u"i18n.the_saved_service_and_model"_s
                                                 : u"i18n.model_id_manual_hint"_s);
        content()->addWidget(applies);
    }

    m_prompt->setObjectName(u"prompt"_s);
    m_prompt->setFrameShape(QFrame::NoFrame);
    m_prompt->setPlaceholderText(T(u"i18n.describe_the_rules_role"_s));
    m_prompt->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    // Room for eleven text lines, the document margin above and below, and 4 extra pixels. With a
    // line spacing of 20 and a margin of 4 that is 220 + 8 + 4 = 232.
    m_prompt->setFixedHeight(QFontMetrics(m_prompt->font()).lineSpacing() * 11
                             + int(m_prompt->document()->documentMargin() * 2) + 4);
    // Filled before textChanged is connected, so the initial text does not reach the state as an
    // edit.
    m_prompt->setPlainText(m_state->prompt());
    connect(m_prompt, &QPlainTextEdit::textChanged, this,
            [this] { m_state->setPrompt(m_prompt->toPlainText()); });
    auto *system = new IosSection({padded(m_prompt, QMargins(12, 8, 12, 8))});
    system->setHeader(u"i18n.system_prompt"_s);
    system->setFooter(m_state->isGlobal() ? u"i18n.clear_and_save_to_disable"_s
                                          : u"i18n.applied_only_to_this_service"_s);
    content()->addWidget(system);

    m_saveButton = new IosPrimaryButton(u"i18n.save_prompt"_s);
    m_saveButton->setObjectName(u"save"_s);
    setBottom(m_saveButton);
    connect(m_state, &PromptEditorState::changed, this, &PromptEditor::refresh);
    // The signal reports later changes only, so the first values are applied by hand; the save
    // button must exist by now.
    refresh();
}

void PromptEditor::refresh()
{
    // The model field is created together with the service row, so this one test covers both
    // pointers.
    if (m_providerRow) {
        const std::optional<QString> name = m_state->providerName();
        m_providerRow->setSubtitle(name ? *name : T(u"i18n.please_choose"_s));
        // setText moves the cursor to the end, so it is skipped when the text already matches, as
        // it does after the user's own typing.
        if (m_model->text() != m_state->model())
            m_model->setText(m_state->model());
    }
    m_saveButton->setLabel(m_state->saving() ? u"i18n.saving"_s : u"i18n.save_prompt"_s);
    // An empty function replaces save while a save is running, so the button cannot start a second
    // one.
    m_saveButton->setAction(m_state->saving() ? std::function<void()>() : [this] { save(); });
}

QCoro::Task<> PromptEditor::chooseProvider()
{
    QPointer guard(this);
    QList<AlertAction> actions;
    // The id travels as the value, so two services with the same name remain distinct choices.
    for (const ProviderConfig &provider : m_state->providers())
        actions.append({provider.name, provider.id, false});
    const QVariant chosen = co_await showActionSheet(this, u"i18n.choose_service"_s, actions);
    // An invalid variant means nothing was chosen; without the check it would be read as id 0.
    if (guard && chosen.isValid())
        m_state->chooseProvider(chosen.toLongLong());
}

// A false answer from the state leaves the page open without an alert. An exception's text is
// carried out of the catch block because co_await is not allowed inside a handler.
QCoro::Task<> PromptEditor::save()
{
    QPointer guard(this);
    QString failure;
    try {
        if (m_state->save()) {
            closePage(true);
            co_return;
        }
        co_return;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (guard)
        co_await showAppAlert(this, u"i18n.unable_to_save"_s, failure);
}

QCoro::Task<> PromptEditor::confirmDelete()
{
    QPointer guard(this);
    QList<AlertAction> actions;
    actions.append(AlertAction{u"i18n.cancel"_s, QVariant(false), false});
    actions.append(AlertAction{u"i18n.delete"_s, QVariant(true), true});
    const QVariant confirmed = co_await showAppAlert(this, u"i18n.delete_model_prompt"_s, QString(),
                                                     actions);
    // toBool turns both the cancel value and an invalid variant into false, so only the delete
    // button goes on.
    if (!guard || !confirmed.toBool())
        co_return;
    try {
        m_state->deletePrompt();
    } catch (const std::exception &error) {
        // A failed deletion is only logged, and the editor stays open.
        qWarning("Model prompt not deleted: %s", error.what());
        co_return;
    }
    closePage(true);
}

} // namespace talvane
