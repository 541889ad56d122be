#include "chat/widgets/chat_home.h"

#include "chat/chat_attachment_actions.h"
#include "chat/chat_home_state.h"
#include "chat/widgets/attachment_file_dialog.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_page.h"
#include "chat/widgets/desktop_attachment_drop.h"
#include "core/chat_store.h"
#include "ui/app_navigator.h"
#include "ui/app_notice.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace talvane {

ChatHome::ChatHome(std::function<void()> onLoaded, QWidget *parent)
    : ChatHome(ChatStore::instance(), std::move(onLoaded), parent)
{
}

ChatHome::ChatHome(ChatStore &store, std::function<void()> onLoaded, QWidget *parent)
    : QWidget(parent), m_state(new ChatHomeState(store, std::move(onLoaded), this))
{
    m_page = new ChatPage(*m_state);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *drop = new DesktopAttachmentDrop(m_page);
    layout->addWidget(drop);

    m_state->setOverlayTest(
        [] { return QApplication::activeModalWidget() || QApplication::activePopupWidget(); });
    ChatAttachmentActions &attachments = m_state->attachmentActions();
    attachments.setFilePicker([this] { return selectAttachmentFile(this); });
    attachments.setCoveredTest([this] {
        const AppNavigator *navigator = AppNavigator::of(this);
        return QApplication::activeModalWidget() || QApplication::activePopupWidget()
               || (navigator && navigator->canPop());
    });
    drop->setEnabledTest([&attachments] { return attachments.canDrop(); });
    connect(drop, &DesktopAttachmentDrop::dropped, &attachments,
            [&attachments](const QList<DroppedChatItem> &items) { attachments.dropAttachments(items); });
    connect(m_state, &ChatHomeState::notice, this,
            [this](const QString &text) { showAppNotice(this, text); });
    connect(m_state, &ChatHomeState::providersRequested, this,
            [this] { showAppNotice(this, QStringLiteral("i18n.add_a_model_service_first")); });
    connect(qApp, &QGuiApplication::applicationStateChanged, m_state,
            &ChatHomeState::applicationStateChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, m_state, &ChatHomeState::detach);

    auto *focusComposer = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    focusComposer->setContext(Qt::WidgetWithChildrenShortcut);
    connect(focusComposer, &QShortcut::activated, this,
            [this] { m_page->composer()->editor()->setFocus(); });
    auto *send = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    send->setContext(Qt::WidgetWithChildrenShortcut);
    connect(send, &QShortcut::activated, this, [this] {
        if (!QApplication::activeModalWidget() && !QApplication::activePopupWidget())
            m_page->composer()->sendAction();
    });

    m_state->start();
}

ChatHome::~ChatHome()
{
    m_state->dispose();
    // The page renders the state: it goes first.
    delete m_page;
}

} // namespace talvane
