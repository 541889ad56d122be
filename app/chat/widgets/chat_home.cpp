/*
 * Assembles the chat home around its state: the page, topic list, drawer frame, attachments and
 * keyboard are tied to it by signals and callbacks set in the constructor. The state asks for
 * dialogs and pages through those callbacks, so it is started only once they are in place. Pages
 * with registered openers pass through openPageImpl, which admits one opening at a time and hands
 * the page's result back to the state. The chat counts as covered when the inner navigator can pop
 * or an overlay is open, and keyboard sends and focus moves depend on that.
 */
#include "chat/widgets/chat_home.h"

#include "agent/widgets/agent_task_screen.h"
#include "chat/chat_attachment_actions.h"
#include "chat/chat_home_state.h"
#include "chat/chat_model_selector_state.h"
#include "chat/widgets/attachment_file_dialog.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_context_screen.h"
#include "chat/widgets/chat_model_selector.h"
#include "chat/widgets/chat_page.h"
#include "chat/widgets/desktop_attachment_drop.h"
#include "chat/widgets/desktop_chat_keyboard.h"
#include "chat/widgets/desktop_chat_layout.h"
#include "chat/widgets/project_screen.h"
#include "chat/widgets/projects_screen.h"
#include "chat/widgets/topic_list.h"
#include "core/chat_store.h"
#include "ui/app_alert.h"
#include "ui/app_navigator.h"
#include "ui/app_notice.h"
#include "ui/modal_overlay.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace talvane {

ChatHome::ChatHome(std::function<void()> onLoaded, QWidget *parent)
    : ChatHome(ChatStore::instance(), std::move(onLoaded), parent)
{
}

ChatHome::ChatHome(ChatStore &store, std::function<void()> onLoaded, QWidget *parent)
    : QWidget(parent), m_state(new ChatHomeState(store, std::move(onLoaded), this))
{
    // Built from the inside out: the navigator wraps the page and the frame wraps the navigator.
    // The state exists first because the page takes a reference to it.
    m_page = new ChatPage(*m_state);
    m_navigator = new AppNavigator(m_page);
    m_frame = new DesktopChatLayout(m_navigator);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *drop = new DesktopAttachmentDrop(m_frame);
    layout->addWidget(drop);

    // wideChanged reports later changes only, so the present value is passed by hand here and to
    // the topic list below.
    m_page->setWide(m_frame->wide());
    connect(m_frame, &DesktopChatLayout::wideChanged, m_page, &ChatPage::setWide);
    connect(m_page, &ChatPage::topicsRequested, m_frame, &DesktopChatLayout::openDrawer);
    // The signal carries an int that is cast to Page, so the two sides must agree on the enum's
    // order.
    connect(m_page, &ChatPage::pageRequested, this, [this](int page) { openPage(Page(page)); });

    auto *topics = new TopicList(*m_state);
    topics->setPersistent(m_frame->wide());
    connect(m_frame, &DesktopChatLayout::wideChanged, topics, &TopicList::setPersistent);
    const auto closeDrawer = [this] { m_frame->closeDrawer(); };
    // A chosen topic is shown in the chat, also when a page was open over it.
    const auto showChosenTopic = [this] {
        m_frame->closeDrawer();
        showDesktopChat();
    };
    connect(topics, &TopicList::topicChosen, this, showChosenTopic);
    connect(topics, &TopicList::searchMatchChosen, this, showChosenTopic);
    connect(topics, &TopicList::newChatChosen, this, closeDrawer);
    connect(topics, &TopicList::closeRequested, this, closeDrawer);
    connect(topics, &TopicList::settingsRequested, this, [this] { openPage(Page::settings); });
    setSidebarContent(topics);

    // Projects: the chooser and the editor stack over the chat page; the
    // topic list's filter and its moves go through the chat.
    m_state->setProjectChooser([this](bool hideAll) {
        return ProjectsScreen::choose(m_page, m_state->store(), hideAll, true);
    });
    m_state->setProjectOpener(
        [this](ChatProject project) { return ProjectScreen::open(m_page, m_state->store(), project); });
    topics->setProjectChooser([this](bool hideAll) { return m_state->chooseProjects(hideAll); });
    topics->setSelection(m_state->projectFilter());
    connect(m_state, &ChatHomeState::projectFilterChanged, topics, &TopicList::setSelection);
    // The drawer does not open while the list is the permanent sidebar.
    connect(m_state, &ChatHomeState::topicDrawerRequested, this,
            [this](bool open) { open ? m_frame->openDrawer() : m_frame->closeDrawer(); });
    connect(m_state, &ChatHomeState::projectAssignRequested, this,
            [this] { m_state->assignCurrentProject(); });
    connect(m_state, &ChatHomeState::projectRequested, this,
            [this] { m_state->manageCurrentProject(); });

    // An agent task's page stacks over the chat; what it closes with goes back to the chat.
    m_state->setAgentTaskOpener([this](AgentTask task) {
        return AgentPage::pushPage(m_page, new AgentTaskScreen(std::move(task), false));
    });
    m_state->setOverlayTest([this] { return overlayOpen(); });
    m_state->setProvidersOpener([this]() -> QCoro::Task<> { co_await openPage(Page::providers); });
    m_state->setReplaceDraftConfirm([this]() -> QCoro::Task<bool> {
        const QList<AlertAction> actions{{QStringLiteral("i18n.cancel"), false},
                                         {QStringLiteral("i18n.draft_replace_action"), true, true}};
        const QVariant chosen = co_await showAppAlert(this, QStringLiteral("i18n.draft_replace_title"),
                                                      QStringLiteral("i18n.draft_replace_detail"),
                                                      actions);
        // A result that does not convert to true, an invalid QVariant included, counts as a
        // refusal.
        co_return chosen.toBool();
    });
    ChatAttachmentActions &attachments = m_state->attachmentActions();
    attachments.setFilePicker([this] { return selectAttachmentFile(this); });
    attachments.setCoveredTest([this] {
        return QApplication::activeModalWidget() || QApplication::activePopupWidget()
               || m_navigator->canPop();
    });
    drop->setEnabledTest([&attachments] { return attachments.canDrop(); });
    connect(drop, &DesktopAttachmentDrop::dropped, &attachments,
            [&attachments](const QList<DroppedChatItem> &items) { attachments.dropAttachments(items); });
    connect(m_state, &ChatHomeState::notice, this,
            [this](const QString &text) { showAppNotice(this, text); });
    connect(m_state, &ChatHomeState::providersRequested, this, [this] { openPage(Page::providers); });
    connect(m_state, &ChatHomeState::settingsRequested, this, [this] { openPage(Page::settings); });
    connect(m_state, &ChatHomeState::chatPageRequested, this, [this] {
        m_frame->closeDrawer();
        showDesktopChat();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, m_state,
            &ChatHomeState::applicationStateChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, m_state, &ChatHomeState::detach);

    m_state->setModelChooser([this](std::unique_ptr<ChatModelSelectorState> selector) {
        return ChatModelSelector::open(m_page, std::move(selector));
    });
    connect(m_state, &ChatHomeState::modelChooserRequested, this, [this] { m_state->changeModel(); });
    // Whichever control started it, typing goes on in the new chat.
    connect(m_state, &ChatHomeState::newChatStarted, this, [this] {
        if (!overlayOpen() && !m_navigator->canPop())
            m_page->composer()->takeFocus();
    });
    connect(m_page, &ChatPage::errorCardActivated, this, [this](ChatErrorButton::Target target) {
        switch (target) {
        case ChatErrorButton::Target::configure:
            m_state->editCurrentProvider();
            return;
        case ChatErrorButton::Target::searchSettings:
            openPage(Page::searchSettings);
            return;
        case ChatErrorButton::Target::adjustContext:
            openContextWindowPage();
            return;
        case ChatErrorButton::Target::switchModel:
            m_state->changeModel();
            return;
        case ChatErrorButton::Target::retry:
        case ChatErrorButton::Target::newChat:
            return;
        }
    });

    m_keyboard = new DesktopChatKeyboard(
        this, {.newChat = [this] { m_state->newTopic(); },
               .settings = [this] { openPage(Page::settings); },
               .focusComposer =
                   [this] {
                       if (composerReachable())
                           m_page->composer()->editor()->setFocus(Qt::ShortcutFocusReason);
                   },
               .send = [this] { keyboardSend(); },
               .composing = [this] { return m_page->composer()->composing(); }});

    // Return in the field goes through the same checks as the keyboard's send.
    m_page->composer()->setKeyboardSendGuard([this] { return keyboardSendAllowed(); });

    m_state->start();
}

ChatHome::~ChatHome()
{
    // dispose comes first so that openPageImpl refuses new pages while the widgets go. The state
    // itself is a child of this widget and is deleted after this body, so it outlives the frame.
    m_state->dispose();
    // The pages render the state: they go first.
    delete m_frame;
}

void ChatHome::setSidebarContent(QWidget *topics)
{
    m_frame->setSidebarContent(topics);
}

void ChatHome::setPageOpener(Page page, PageOpener opener)
{
    m_openers.insert(page, std::move(opener));
}

bool ChatHome::overlayOpen() const
{
    // Qt's own modal dialogs and pop-up menus are found through QApplication; the ModalOverlay
    // test adds the application's modal layers. Pages on the inner navigator do not count here, so
    // callers that care about them also ask canPop.
    return QApplication::activeModalWidget() || QApplication::activePopupWidget()
           || ModalOverlay::isOpen(this);
}

void ChatHome::showDesktopChat()
{
    m_navigator->popToRoot();
}

bool ChatHome::composerReachable() const
{
    return !overlayOpen() && !m_navigator->canPop();
}

bool ChatHome::keyboardSendAllowed() const
{
    // In voice mode the composer may still take the focus, but a keyboard send is refused.
    return composerReachable() && !m_state->voiceMode();
}

void ChatHome::keyboardSend()
{
    if (keyboardSendAllowed())
        m_page->composer()->sendAction();
}

QCoro::Task<> ChatHome::openPage(Page page)
{
    return openPageImpl(page);
}

// Callers such as the signal lambdas drop the returned task; a QCoro task starts at once and runs
// on without its handle.
QCoro::Task<> ChatHome::openPageImpl(Page page)
{
    // A copy, since the hash may change while the coroutine is suspended. A page without an
    // opener, a second request during an opening and a disposed state are ignored.
    const PageOpener opener = m_openers.value(page);
    if (!opener || m_pageOpening || m_state->disposed())
        co_return;
    // This widget may be destroyed during a co_await, so after one its members are touched only
    // behind a check of self.
    QPointer<ChatHome> self(this);
    // Blocks further requests while the draft is being saved. Exits before the opener runs must
    // clear it again, or no page could open; the exception is when the object is gone.
    m_pageOpening = true;
    if (page == Page::settings) {
        // Only the settings page waits for the draft to be saved; if the save fails, the user
        // stays in the chat.
        const bool saved = co_await m_state->flushDraft();
        if (!self)
            co_return;
        if (!saved) {
            m_pageOpening = false;
            co_return;
        }
    }
    m_frame->closeDrawer();
    // The message settings stack over what is open, so focus and page stack are left alone. For
    // the others, a field of the chat page gives up the focus before it is covered, so that keys
    // do not go on into it.
    if (page != Page::messageSettings) {
        if (QWidget *focused = QApplication::focusWidget(); focused && m_page->isAncestorOf(focused))
            focused->clearFocus();
        showDesktopChat();
    }
    // Cleared before the wait, since the opener completes only when its page closes and another
    // page may be opened meanwhile.
    m_pageOpening = false;
    const QVariant result = co_await opener(m_page);
    if (!self)
        co_return;
    co_await m_state->pageClosed(result);
}

QCoro::Task<> ChatHome::openContextWindowPage()
{
    // False selects the chat's window, not the agent's. The page goes straight to the navigator,
    // without a registered opener or the m_pageOpening guard, and has no result to hand on.
    co_await m_navigator->push(appPageRoute(new ChatContextScreen(false)));
}

} // namespace talvane
