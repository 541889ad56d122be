/*
 * Offers the next step for a task that is not completed: one recovery button whose meaning
 * changes, and a second one that adds an instruction. chooseAction picks the step from the task,
 * the preferences and m_next, the step suggested by the last recovery; rebuild shows it and open
 * carries it out. open and refine set m_busy, which disables both buttons, and finish clears it.
 * Pages, prompts and callbacks may destroy the widget, so a QPointer is tested after them before
 * finish runs.
 */
#include "agent/widgets/agent_task_actions.h"

#include "agent/agent_runner.h"
#include "agent/agent_store.h"
#include "agent/agent_updates.h"
#include "agent/widgets/agent_link_button.h"
#include "agent/widgets/agent_pages.h"
#include "agent/widgets/agent_text_block.h"
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/app_modal_popup.h"
#include "ui/ios_colors.h"
#include "ui/plain_text_field.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// retry changes only the label of resume. The switch has no default, so a compiler can warn about
// a new enum value; a value outside the list gives an empty key.
QString labelKey(AgentRecoveryAction action, bool retry)
{
    switch (action) {
    case AgentRecoveryAction::resume:
        return retry ? u"i18n.retry_response"_s : u"i18n.agent_resume"_s;
    case AgentRecoveryAction::context:
        return u"i18n.agent_adjust_context"_s;
    case AgentRecoveryAction::service:
        return u"i18n.check_service_settings"_s;
    case AgentRecoveryAction::model:
        return u"i18n.switch_model"_s;
    case AgentRecoveryAction::chat:
        return u"i18n.agent_return_to_chat"_s;
    case AgentRecoveryAction::settings:
        return u"i18n.agent_enable"_s;
    }
    return {};
}

} // namespace

AgentTaskActions::AgentTaskActions(QWidget *parent) : AgentTaskActions(ChatStore::instance(), parent) {}

AgentTaskActions::AgentTaskActions(ChatStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_hint = new AgentTextBlock(13, &IosColors::secondary, 0);
    m_errorText = new AgentTextBlock(13, &IosColors::destructive, 0);
    m_refine = new AgentLinkButton(u"agent-refine"_s, 14, true);
    m_recovery = new AgentLinkButton(u"agent-recovery-action"_s, 14, true);
    layout->addWidget(m_hint);
    layout->addWidget(m_errorText);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(18);
    buttons->addWidget(m_refine);
    buttons->addWidget(m_recovery);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(m_refine, &QPushButton::clicked, this, [this] { refine(); });
    // The action is worked out at the click by the same function that rebuild uses for the label,
    // so the two follow the same rules.
    connect(m_recovery, &QPushButton::clicked, this, [this] { open(action()); });
    // Turning agent mode on or off changes the chosen action and whether refining is offered.
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, &AgentTaskActions::rebuild);
    // A run that starts or ends anywhere enables or disables the buttons.
    connect(&AgentUpdates::instance(), &AgentUpdates::taskChanged, this, &AgentTaskActions::rebuild);
    rebuild();
}

void AgentTaskActions::setTask(const AgentTask &task, Callbacks callbacks, bool retry)
{
    // Updates of the same task keep a running action, its error and the suggested next step.
    // Another task's id drops all three, as they say nothing about the new one.
    if (task.id != m_task.id) {
        m_busy = false;
        m_error.reset();
        m_next.reset();
    }
    m_task = task;
    m_callbacks = std::move(callbacks);
    m_retry = retry;
    rebuild();
}

void AgentTaskActions::setInstructionPrompt(InstructionPrompt prompt)
{
    m_prompt = std::move(prompt);
}

// Agent mode off always starts from settings. Otherwise retry wins over next, and next over the
// action derived from the task. Two fallbacks follow: resume without a handler becomes chat, and
// model for a task without a topicId becomes service. For example, next = model with agent mode
// on, no retry and no topicId gives service.
AgentRecoveryAction AgentTaskActions::chooseAction(const AgentTask &task, bool agentMode, bool retry,
                                                   std::optional<AgentRecoveryAction> next,
                                                   bool canResume)
{
    AgentRecoveryAction action = AgentRecoveryAction::settings;
    if (agentMode)
        action = retry ? AgentRecoveryAction::resume : next.value_or(agentRecoveryAction(task));
    if (action == AgentRecoveryAction::resume && !canResume)
        action = AgentRecoveryAction::chat;
    if (action == AgentRecoveryAction::model && !task.topicId)
        action = AgentRecoveryAction::service;
    return action;
}

AgentRecoveryAction AgentTaskActions::action() const
{
    return chooseAction(m_task, AppPreferences::instance().agentEnabled(), m_retry, m_next,
                        bool(m_callbacks.onResume));
}

QString AgentTaskActions::hint() const
{
    return m_hint->text();
}

bool AgentTaskActions::runActive() const
{
    return AgentRunner::active() != nullptr;
}

void AgentTaskActions::rebuild()
{
    const bool shown = m_task.status != u"completed";
    const bool agentMode = AppPreferences::instance().agentEnabled();
    const AgentRecoveryAction chosen = action();
    bool available = true;
    switch (chosen) {
    case AgentRecoveryAction::resume:
        // chooseAction has already turned resume without a handler into chat, so a missing
        // onResume normally shows up as a test of onChat.
        available = bool(m_callbacks.onResume);
        break;
    case AgentRecoveryAction::chat:
    case AgentRecoveryAction::model:
        available = bool(m_callbacks.onChat);
        break;
    case AgentRecoveryAction::settings:
        available = bool(m_callbacks.onSettings);
        break;
    case AgentRecoveryAction::context:
    case AgentRecoveryAction::service:
        // These two open their pages through AgentPages and need no callback, so they stay
        // available.
        break;
    }
    const bool idle = !m_busy && !runActive();
    m_recovery->setText(T(labelKey(chosen, m_retry)));
    m_recovery->setEnabled(idle && available);
    m_recovery->setVisible(shown);
    m_refine->setText(T(u"i18n.agent_refine"_s));
    m_refine->setEnabled(idle);
    // Refining ends by resuming, so it needs onResume and agent mode, and it gives way while the
    // recovery button offers a retry.
    m_refine->setVisible(shown && m_callbacks.onResume && !m_retry && agentMode);
    QString hint;
    // The retry hint comes first, even if the chosen action is model.
    if (m_retry)
        hint = T(u"i18n.agent_model_changed_retry"_s);
    else if (chosen == AgentRecoveryAction::model)
        hint = T(u"i18n.agent_model_restart_detail"_s);
    m_hint->setText(hint);
    m_hint->setVisible(shown && !hint.isEmpty());
    m_errorText->setText(m_error.value_or(QString()));
    m_errorText->setVisible(shown && m_error.has_value());
    agentRelayout(this);
}

void AgentTaskActions::finish()
{
    m_busy = false;
    rebuild();
}

QCoro::Task<> AgentTaskActions::open(AgentRecoveryAction chosen)
{
    QPointer<AgentTaskActions> guard(this);
    m_busy = true;
    m_error.reset();
    rebuild();
    // Copies, because setTask can replace both members while a page is open; the steps after the
    // wait must still concern the task the action began with.
    const AgentTask task = m_task;
    const Callbacks callbacks = m_callbacks;
    try {
        switch (chosen) {
        case AgentRecoveryAction::resume:
            if (callbacks.onResume)
                callbacks.onResume();
            break;
        case AgentRecoveryAction::chat:
        case AgentRecoveryAction::model:
            if (callbacks.onChat)
                callbacks.onChat(AgentChatRequest{task, chosen == AgentRecoveryAction::model});
            break;
        case AgentRecoveryAction::context: {
            // Only a changed window size suggests resuming. Closing the page with the old value
            // leaves m_next as it was.
            const int before = AppPreferences::instance().agentContextWindowTokens();
            QCoro::Task<> page = AgentPages::openContextWindow(this);
            co_await std::move(page);
            if (guard && AppPreferences::instance().agentContextWindowTokens() != before)
                m_next = AgentRecoveryAction::resume;
            break;
        }
        case AgentRecoveryAction::service: {
            // Stays empty if the task's provider is no longer stored; the page then opens without
            // one, and saving there does not change m_next.
            std::optional<ProviderConfig> provider;
            for (const ProviderConfig &stored : m_store.providers()) {
                if (stored.id == task.providerId)
                    provider = stored;
            }
            QCoro::Task<bool> page = AgentPages::openProvider(this, provider);
            const bool saved = co_await std::move(page);
            if (!guard || !saved || !provider)
                break;
            // Assumes that the model must be switched, then reads the providers again to see what
            // was saved. Resuming is suggested if the same id still has the task's protocol and
            // the same address, where an empty task endpoint matches any address. So a changed
            // protocol leaves model, while a change to other fields gives resume.
            m_next = AgentRecoveryAction::model;
            for (const ProviderConfig &stored : m_store.providers()) {
                if (stored.id == task.providerId && stored.protocol == task.protocol
                    && (task.endpoint.isEmpty() || task.endpoint == stored.baseUrl))
                    m_next = AgentRecoveryAction::resume;
            }
            break;
        }
        case AgentRecoveryAction::settings: {
            if (!callbacks.onSettings)
                break;
            QCoro::Task<std::optional<AgentChatRequest>> page = callbacks.onSettings();
            const std::optional<AgentChatRequest> request = co_await std::move(page);
            if (!guard)
                break;
            // A request coming back from the settings goes straight to the chat and leaves m_next
            // alone.
            if (request) {
                if (callbacks.onChat)
                    callbacks.onChat(*request);
            } else if (AppPreferences::instance().agentEnabled()) {
                // A task that stopped because agent mode was off can now go on. For another error
                // m_next is cleared, so the choice falls back to what the task itself calls for.
                // If agent mode is still off, nothing changes and settings is offered again.
                if (task.errorCode == u"i18n.agent_disabled")
                    m_next = AgentRecoveryAction::resume;
                else
                    m_next.reset();
            }
            break;
        }
        }
    } catch (const std::exception &error) {
        // A failure in a page or a callback ends here as a message under the buttons instead of
        // leaving the coroutine.
        qWarning("Agent recovery failed: %s", error.what());
        if (guard)
            m_error = T(u"i18n.agent_save_failed"_s);
    }
    if (guard)
        finish();
}

QCoro::Task<> AgentTaskActions::refine()
{
    QPointer<AgentTaskActions> guard(this);
    // A local copy keeps the callable alive while it is being awaited, even if
    // setInstructionPrompt installs another one.
    const InstructionPrompt prompt = m_prompt ? m_prompt
                                              : InstructionPrompt(&AgentTaskActions::askInstruction);
    QCoro::Task<std::optional<QString>> asking = prompt(this);
    const std::optional<QString> text = co_await std::move(asking);
    // Tested after the prompt has closed, because a run may have started or the task may have
    // completed while the user was typing.
    if (!guard || !text || runActive() || m_task.status == u"completed")
        co_return;
    m_busy = true;
    m_error.reset();
    rebuild();
    try {
        // Works on a copy, so a throwing refine leaves m_task untouched. The instruction is stored
        // before onResume is called, so that the resumed run can find it.
        AgentTask refined = m_task;
        AgentStore(m_store).refine(refined, *text);
        m_task = refined;
        if (m_callbacks.onResume)
            m_callbacks.onResume();
    } catch (const FormatError &error) {
        // This message is shown as it stands, whereas the StateError text below is a key and goes
        // through T. Other exceptions get a general message and a log line.
        m_error = QString::fromUtf8(error.what());
    } catch (const StateError &error) {
        m_error = T(QString::fromUtf8(error.what()));
    } catch (const std::exception &error) {
        qWarning("Agent instruction not saved: %s", error.what());
        m_error = T(u"i18n.agent_save_failed"_s);
    }
    if (guard)
        finish();
}

QCoro::Task<std::optional<QString>> AgentTaskActions::askInstruction(QWidget *context)
{
    const QList<AlertAction> actions{AlertAction{u"i18n.cancel"_s, QVariant(false), false},
                                     AlertAction{u"i18n.agent_refine_resume"_s, QVariant(true), false}};
    auto *alert = new IosAlert(u"i18n.agent_refine"_s, QString(), actions);
    auto *field = new PlainTextField;
    field->setObjectName(u"agent-refine-input"_s);
    field->setPlaceholderText(T(u"i18n.agent_refine_hint"_s));
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // Between three and six lines high plus 12 pixels: a line spacing of 17 gives 63 to 114.
    field->setMinimumHeight(3 * line + 12);
    field->setMaximumHeight(6 * line + 12);
    // Shared with the handler so that the text can still be read once the popup has closed and the
    // field may be gone.
    auto typed = std::make_shared<QString>();
    // The confirming button is the last in actions, so their order matters here. It stays disabled
    // until the text has more than white space.
    QWidget *confirm = alert->buttons().constLast();
    confirm->setEnabled(false);
    QObject::connect(field, &QPlainTextEdit::textChanged, alert, [field, typed, confirm] {
        QString text = field->toPlainText();
        if (text.size() > AgentStore::maxInstructionLength) {
            text.truncate(AgentStore::maxInstructionLength);
            // setPlainText emits textChanged again, and that nested call stores the shortened text
            // and updates the button; hence the return below. The cursor is moved because
            // replacing the text puts it back at the start.
            field->setPlainText(text);
            field->moveCursor(QTextCursor::End);
            return;
        }
        *typed = text;
        confirm->setEnabled(!text.trimmed().isEmpty());
    });
    auto *fieldBox = new QWidget;
    auto *fieldLayout = new QVBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(16, 0, 16, 16);
    fieldLayout->addWidget(field);
    // Index 1 places the field after the alert's first layout item. The cast is unchecked and
    // relies on IosAlert using a QVBoxLayout.
    static_cast<QVBoxLayout *>(alert->layout())->insertWidget(1, fieldBox);
    // Runs on the next pass of the event loop, after the popup has been started below; naming
    // field as the context cancels it if the field is destroyed first.
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    const QVariant result = co_await showAppModalPopup(context, alert);
    // Surrounding white space is dropped, and text that is empty after that counts as cancelled,
    // just like a false or invalid result.
    const QString text = typed->trimmed();
    if (!result.toBool() || text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

} // namespace talvane
