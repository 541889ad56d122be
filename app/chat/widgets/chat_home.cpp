#include "chat/widgets/chat_home.h"

#include "chat/chat_home_state.h"
#include "chat/chat_model_selector_state.h"
#include "chat/widgets/chat_composer.h"
#include "chat/widgets/chat_model_selector.h"
#include "chat/widgets/chat_page.h"
#include "core/chat_store.h"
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
    layout->addWidget(m_page);

    m_state->setOverlayTest(
        [] { return QApplication::activeModalWidget() || QApplication::activePopupWidget(); });
    connect(m_state, &ChatHomeState::notice, this,
            [this](const QString &text) { showAppNotice(this, text); });
    connect(m_state, &ChatHomeState::providersRequested, this,
            [this] { showAppNotice(this, QStringLiteral("i18n.add_a_model_service_first")); });
    connect(qApp, &QGuiApplication::applicationStateChanged, m_state,
            &ChatHomeState::applicationStateChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, m_state, &ChatHomeState::detach);

    m_state->setModelChooser([this](std::unique_ptr<ChatModelSelectorState> selector) {
        return ChatModelSelector::open(this, std::move(selector));
    });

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
