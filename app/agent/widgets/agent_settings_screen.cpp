/*
 * Connects the agent settings page to AppPreferences. User actions write to the preferences or
 * push another page, and refresh copies the stored values back into the widgets, both after a
 * write and whenever the preferences report a change. m_saving spans a write and disables the
 * switch meanwhile. A chat request travels upwards as a page result: openHistory closes this page
 * with it, and open unwraps it for the caller.
 */
#include "agent/widgets/agent_settings_screen.h"

#include "agent/widgets/agent_icons.h"
#include "agent/widgets/agent_pages.h"
#include "agent/widgets/agent_screen.h"
#include "agent/widgets/agent_switch.h"
#include "core/app_preferences.h"
#include "core/context_window.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/kit_painting.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The accent check-mark circle in front of the history row.
class HistoryMark final : public QWidget
{
public:
    HistoryMark() { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(),
                           kitPainting::tintedIcon(agentIcon(AgentIcon::checkCircle), size(),
                                                   devicePixelRatioF(), IosColors::current().blue()));
    }
};

} // namespace

AgentSettingsScreen::AgentSettingsScreen(QWidget *parent)
    : AgentSettingsScreen(AppPreferences::instance(), parent)
{
}

AgentSettingsScreen::AgentSettingsScreen(AppPreferences &preferences, QWidget *parent)
    : AgentPage(u"i18n.agent_title"_s, parent), m_preferences(preferences)
{
    setObjectName(u"agent-settings-screen"_s);
    m_switch = new AgentSwitch;
    m_switch->setObjectName(u"agent-enable"_s);
    // Listens to clicked rather than toggled, because setChecked in refresh emits toggled too and
    // would start another save from a mere redraw.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { toggle(on); });
    auto *enable = new IosRow(u"i18n.agent_enable"_s);
    enable->setTrailing(m_switch);
    auto *mode = new IosSection({enable});
    mode->setFooter(u"i18n.agent_settings_detail"_s);
    content()->addWidget(mode);

    m_context = new IosRow(u"i18n.agent_context"_s);
    m_context->setObjectName(u"agent-context-settings"_s);
    m_context->setChevron(true);
    m_context->setTapAction([this] { AgentPages::openContextWindow(this); });
    m_history = new IosRow(u"i18n.agent_history"_s);
    m_history->setObjectName(u"agent-history"_s);
    m_history->setLeading(new HistoryMark);
    m_history->setChevron(true);
    m_history->setTapAction([this] { openHistory(); });
    auto *limits = new IosSection({m_context, m_history});
    limits->setFooter(u"i18n.agent_limits"_s);
    content()->addWidget(limits);

    m_error = new IosLabel(QString(), {15, QFont::Normal, &IosColors::destructive});
    m_error->setObjectName(u"agent-settings-error"_s);
    m_error->setLines(IosLabel::Lines::wrap);
    auto *errorBox = new QWidget;
    auto *errorLayout = new QVBoxLayout(errorBox);
    errorLayout->setContentsMargins(20, 12, 20, 0);
    errorLayout->addWidget(m_error);
    content()->addWidget(errorBox);

    // Connected after the widgets exist, since refresh dereferences the switch, the context row
    // and the error label.
    connect(&m_preferences, &AppPreferences::changed, this, &AgentSettingsScreen::refresh);
    refresh();
}

QCoro::Task<std::optional<AgentChatRequest>> AgentSettingsScreen::open(QWidget *context)
{
    auto *page = new AgentSettingsScreen;
    const QVariant result = co_await pushPage(context, page);
    // A page closed in some other way yields a value of another type, or an invalid one, and the
    // caller gets none.
    if (result.userType() == qMetaTypeId<AgentChatRequest>())
        co_return result.value<AgentChatRequest>();
    co_return std::nullopt;
}

QString AgentSettingsScreen::error() const
{
    // isHidden reports the label's own flag, so the text is also returned while the page itself is
    // not on screen; isVisible would be false then.
    return m_error->isHidden() ? QString() : m_error->text();
}

void AgentSettingsScreen::refresh()
{
    // A click has already flipped the switch by itself. Setting it from the preferences puts it
    // back if the save failed: stored off, clicked on, save throws, shown off again.
    m_switch->setChecked(m_preferences.agentEnabled());
    m_switch->setEnabled(!m_saving);
    m_context->setSubtitle(ContextWindow::windowLabel(m_preferences.agentContextWindowTokens()));
    m_error->setVisible(!m_error->key().isEmpty());
}

void AgentSettingsScreen::toggle(bool on)
{
    if (m_saving)
        return;
    m_saving = true;
    // Drops the previous failure first, so a retry that succeeds leaves no old message behind.
    m_error->setKey(QString());
    refresh();
    try {
        m_preferences.setAgentEnabled(on);
    } catch (const std::exception &failure) {
        qWarning("Agent mode not saved: %s", failure.what());
        m_error->setKey(u"i18n.agent_save_failed"_s);
    }
    // Reached after success and after a caught failure alike; it must precede refresh, which would
    // otherwise leave the switch disabled.
    m_saving = false;
    refresh();
}

QCoro::Task<> AgentSettingsScreen::openHistory()
{
    QPointer<AgentSettingsScreen> self(this);
    auto *page = new AgentScreen;
    const QVariant result = co_await pushPage(this, page);
    // The history page may outlive this one, so self is tested before closing. Without a request
    // the settings page stays open.
    if (self && result.userType() == qMetaTypeId<AgentChatRequest>())
        closePage(result);
}

} // namespace talvane
