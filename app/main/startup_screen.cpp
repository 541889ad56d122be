/*
 * Stacks the launch artwork over a home that is built late and shut off from input until the fade
 * begins. Two events lead to the home: the end of the load and the artwork's first paint; both
 * queue homeDue, and the later one builds. From there StartupState decides the timing, and its
 * signals start the fade and remove the artwork. One event filter does two jobs: on the artwork it
 * notices the first paint, on the application it swallows input meant for the home.
 */
#include "main/startup_screen.h"

#include "main/app_launch_artwork.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace talvane {

namespace {

// Tells user input from the rest, so that paint, resize and similar events still reach the home
// while it is blocked.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

StartupScreen::StartupScreen(StartupState::LoadStep load, HomeBuilder buildHome,
                             StartupState::Schedule schedule, QWidget *parent)
    : QWidget(parent), m_state(std::move(schedule)), m_buildHome(std::move(buildHome)),
      m_artwork(new AppLaunchArtwork(this))
{
    m_artwork->setGeometry(rect());
    m_artwork->installEventFilter(this);
    connect(&m_state, &StartupState::loadedChanged, this, [this] {
        m_loadEnded = true;
        // Decided once the event loop runs: by then a window that is to be
        // shown is, and its first frame is on its way.
        QMetaObject::invokeMethod(this, &StartupScreen::homeDue, Qt::QueuedConnection);
    });
    connect(&m_state, &StartupState::fadeBegan, this, &StartupScreen::startFade);
    connect(&m_state, &StartupState::artworkRemoved, this, &StartupScreen::removeArtwork);
    // Until the home may take input, nothing inside it receives any.
    qApp->installEventFilter(this);
    // Comes last: a load step that never suspends ends inside this call, and its signal needs the
    // connections above.
    m_state.start(std::move(load));
}

StartupScreen::~StartupScreen()
{
    // Taken out before the members go, since the filter reads them. After startFade this changes
    // nothing.
    qApp->removeEventFilter(this);
}

void StartupScreen::homeDue()
{
    // Runs once per event. If the load ends at 50 ms and the first frame is painted at 80 ms, the
    // first call returns and the second builds. A hidden screen gets no paint, so it does not wait
    // for one.
    if (m_home || !m_loadEnded || (isVisible() && !m_framePainted))
        return;
    buildHome();
}

void StartupScreen::buildHome()
{
    // The callback holds a guarded pointer, so a home that reports after this screen is gone does
    // nothing.
    m_home = m_buildHome([state = QPointer<StartupState>(&m_state)] {
        if (state)
            state->ready();
    });
    m_home->setParent(this);
    m_home->setGeometry(rect());
    m_home->show();
    // A child added later lies on top of its siblings, so the artwork has to be lifted over the
    // new home.
    if (m_artwork)
        m_artwork->raise();
}

void StartupScreen::startFade()
{
    // Input opens when the fade begins, not when it ends; the artwork still on top must therefore
    // let the mouse through.
    qApp->removeEventFilter(this);
    if (!m_artwork)
        return;
    m_artwork->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *opacity = new QGraphicsOpacityEffect(m_artwork);
    m_artwork->setGraphicsEffect(opacity);
    // Effect and animation belong to the artwork, so deleting it in removeArtwork ends both.
    auto *fade = new QPropertyAnimation(opacity, "opacity", m_artwork);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(int(StartupState::fadeDuration.count()));
    fade->start();
    // Still null when the home called ready from within its own builder.
    if (m_home)
        m_home->setFocus(Qt::OtherFocusReason);
}

void StartupScreen::removeArtwork()
{
    delete m_artwork;
}

void StartupScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_home)
        m_home->setGeometry(rect());
    if (m_artwork)
        m_artwork->setGeometry(rect());
}

bool StartupScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The event is not consumed, so the artwork goes on to paint. The flag also matters because
    // the application-wide filter sees the same paint events.
    if (event->type() == QEvent::Paint && !m_framePainted && watched == m_artwork) {
        m_framePainted = true;
        m_artwork->removeEventFilter(this);
        // Queued: the frame is flushed to the screen before the home is built.
        QMetaObject::invokeMethod(this, &StartupScreen::homeDue, Qt::QueuedConnection);
    }
    // The application filter also sees objects that are not widgets, so the type is checked before
    // the cast.
    if (m_home && isInput(event->type()) && watched->isWidgetType()
        && (watched == m_home || m_home->isAncestorOf(static_cast<QWidget *>(watched))))
        return true;
    return QWidget::eventFilter(watched, event);
}

} // namespace talvane
