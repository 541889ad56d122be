/*
 * Places a topic list and the chat content according to the width of the frame. A resize runs
 * applyWidth(), which chooses between wide and narrow, sets the geometry by hand and, when the
 * mode changed, moves the one sidebar widget to its new holder before wideChanged is emitted. The
 * drawer is a scrim over the frame with the panel as its child, and an event filter on the scrim
 * closes it.
 */
#include "chat/widgets/desktop_chat_layout.h"

#include "ui/ios_colors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// A surface painted in one colour of the kit.
class Surface final : public QWidget
{
public:
    explicit Surface(IosColorRole color) : m_color(color) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The colour is kept as a member function of IosColors and called at each paint, so a
        // changed palette shows at the next repaint.
        painter.fillRect(rect(), (IosColors::current().*m_color)());
    }

private:
    IosColorRole m_color;
};

/// The 1-wide rule between sidebar and content: a 0.5 line.
class Hairline final : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colors.dark() ? QColor(0xFF38383A) : colors.separator(), 0.5));
        painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
    }
};

/// The drawer's layer: a scrim over the frame that closes the drawer when
/// pressed.
class DrawerScrim final : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 90));
    }
};

} // namespace

DesktopChatLayout::DesktopChatLayout(QWidget *content, QWidget *parent)
    : QWidget(parent), m_content(content)
{
    m_sidebar = new Surface(&IosColors::background);
    m_sidebar->setObjectName(QStringLiteral("desktop-chat-sidebar"));
    m_sidebar->setParent(this);
    auto *sidebarLayout = new QVBoxLayout(m_sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    m_hairline = new Hairline;
    m_hairline->setParent(this);
    m_content->setParent(this);
    m_content->setObjectName(QStringLiteral("desktop-chat-content"));

    m_drawer = new DrawerScrim;
    m_drawer->setObjectName(QStringLiteral("desktop-chat-drawer"));
    m_drawer->setParent(this);
    m_drawer->installEventFilter(this);
    m_drawer->hide();
    m_drawerPanel = new Surface(&IosColors::background);
    m_drawerPanel->setObjectName(QStringLiteral("desktop-chat-drawer-panel"));
    m_drawerPanel->setParent(m_drawer);
    auto *panelLayout = new QVBoxLayout(m_drawerPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    applyWidth();
}

void DesktopChatLayout::setSidebarContent(QWidget *sidebar)
{
    delete m_sidebarContent;
    m_sidebarContent = sidebar;
    placeSidebarContent();
}

int DesktopChatLayout::drawerWidth(int width)
{
    // A frame 390 wide gives 335.4, cut to 335; one 800 wide gives 0.86 * 420 = 361.2, cut to 361.
    return int(0.86 * std::min(width, drawerMaxWidth));
}

void DesktopChatLayout::openDrawer()
{
    if (m_wide)
        return;
    placeDrawer();
    m_drawer->show();
    m_drawer->raise();
    // A key press that the list leaves unhandled passes up to the drawer, where the filter watches
    // for Escape, so the focus has to be inside it.
    if (m_sidebarContent)
        m_sidebarContent->setFocus(Qt::OtherFocusReason);
}

void DesktopChatLayout::closeDrawer()
{
    m_drawer->hide();
}

bool DesktopChatLayout::drawerOpen() const
{
    // isHidden() tells the drawer's own state, so the answer holds while the window itself is not
    // shown; isVisible() would be false then.
    return !m_drawer->isHidden();
}

void DesktopChatLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}

void DesktopChatLayout::applyWidth()
{
    const bool wide = width() >= wideWidth;
    const bool changed = wide != m_wide;
    m_wide = wide;
    m_sidebar->setVisible(wide);
    m_hairline->setVisible(wide);
    if (wide) {
        m_sidebar->setGeometry(0, 0, sidebarWidth, height());
        m_hairline->setGeometry(sidebarWidth, 0, 1, height());
        m_content->setGeometry(sidebarWidth + 1, 0, width() - sidebarWidth - 1, height());
        closeDrawer();
    } else {
        m_content->setGeometry(rect());
    }
    placeDrawer();
    // m_wide is already set, and placeSidebarContent() reads it to choose the holder. Receivers of
    // wideChanged find the list moved.
    if (changed) {
        placeSidebarContent();
        Q_EMIT wideChanged(wide);
    }
}

void DesktopChatLayout::placeSidebarContent()
{
    if (!m_sidebarContent)
        return;
    QWidget *holder = m_wide ? m_sidebar : m_drawerPanel;
    // Adding the list to the holder's layout changes its parent, which can hide it, hence the
    // show(). A list already in place is left alone.
    if (m_sidebarContent->parentWidget() != holder) {
        holder->layout()->addWidget(m_sidebarContent);
        m_sidebarContent->show();
    }
}

void DesktopChatLayout::placeDrawer()
{
    m_drawer->setGeometry(rect());
    m_drawerPanel->setGeometry(0, 0, drawerWidth(width()), height());
}

bool DesktopChatLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_drawer) {
        // The panel is a child of the scrim, so a press it leaves unhandled arrives here as well;
        // the test on its geometry keeps such a press from closing the drawer.
        if (event->type() == QEvent::MouseButtonPress
            && !m_drawerPanel->geometry().contains(
                static_cast<QMouseEvent *>(event)->position().toPoint())) {
            closeDrawer();
            return true;
        }
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            closeDrawer();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talvane
