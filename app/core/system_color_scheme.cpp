/*
 * Tracks whether the desktop prefers a dark look, from two sources: the settings portal on the
 * session bus and the application's palette. The constructor takes a first value from the palette,
 * subscribes to portal changes and then asks for the current setting. While m_fromPortal is set,
 * palette events are ignored; a portal signal without a preference clears it again. Later values
 * go through update(), which announces real changes only.
 */
#include "core/system_color_scheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearanceGroup = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;

/// "color-scheme" values: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<bool> fromColorScheme(QVariant value)
{
    // Read answers a variant inside a variant; the signal carries one level.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // Numbers other than 1 and 2, 0 included, give no preference, as does a value that is not a
    // number.
    if (!ok || (scheme != 1 && scheme != 2))
        return std::nullopt;
    return scheme == 1;
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent) : QObject(parent)
{
    m_dark = paletteIsDark().value_or(false);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Subscribes before asking, so a change made while the question is under way still
        // arrives.
        bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                    SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
        askPortal(bus);
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

void SystemColorScheme::askPortal(const QDBusConnection &bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       u"Read"_s);
    call << appearanceGroup << colorSchemeKey;
    m_waiting = true;
    // Owned by this object: an answer arriving after it is gone goes nowhere.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        m_waiting = false;
        const QDBusMessage reply = done->reply();
        // A signal that came first is newer than this answer, so m_announced makes the answer
        // void. A failed or empty reply leaves the current value in place.
        if (m_announced || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        if (const std::optional<bool> dark = fromColorScheme(reply.arguments().constFirst())) {
            m_fromPortal = true;
            update(*dark);
        }
    });
}

bool SystemColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees events of other objects too, hence the test of watched.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()
        && !m_fromPortal) {
        if (const std::optional<bool> palette = paletteIsDark())
            update(*palette);
    }
    return QObject::eventFilter(watched, event);
}

void SystemColorScheme::onPortalSettingChanged(const QString &group, const QString &key,
                                               const QDBusVariant &value)
{
    if (group != appearanceGroup || key != colorSchemeKey)
        return;
    m_announced = true;
    if (const std::optional<bool> dark = fromColorScheme(value.variant())) {
        m_fromPortal = true;
        update(*dark);
    } else {
        // "No preference": the desktop leaves it to the palette again.
        m_fromPortal = false;
        // An unreadable palette counts as light, as in the constructor.
        update(paletteIsDark().value_or(false));
    }
}

void SystemColorScheme::update(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

// Empty when there is no GUI application or when it has set its own palette, which would say
// nothing about the desktop. Otherwise the window colour's lightness, 0 to 255, decides: a
// background of #202020 has 32 and is dark, #f0f0f0 has 240 and is light.
std::optional<bool> SystemColorScheme::paletteIsDark()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || QCoreApplication::testAttribute(Qt::AA_SetPalette))
        return std::nullopt;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace talvane
