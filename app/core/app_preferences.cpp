/*
 * Keeps the interface preferences in memory and mirrors them to text rows of the chat store.
 * Getters read the fields and never touch the store; a setter saves, assigns its field and emits
 * one argument-less signal, on which listeners read the values again. Loading runs the other way,
 * turning text back into enums, switches and window sizes, with the language first because it also
 * drives I18n. Two arrays indexed by ChatInfoField hold the full and simple information line, and
 * m_simpleMessageInfo picks the one in force. An event filter on the application object brings in
 * system language changes.
 */
#include "core/app_preferences.h"

#include "core/chat_store.h"
#include "core/context_window.h"
#include "core/enum_lookup.h"
#include "i18n/i18n.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// These keys name rows that already exist in users' stores: after a rename the old row is no
// longer read and the preference falls back to its default.
const QString kLanguageKey = u"app_language"_s;
const QString kSkinKey = u"app_skin"_s;
const QString kAppearanceKey = u"app_appearance"_s;
const QString kAgentKey = u"agent_enabled"_s;
const QString kChatWindowKey = u"chat_context_window_tokens"_s;
const QString kAgentWindowKey = u"agent_context_window_tokens"_s;
const QString kSimpleInfoKey = u"chat_info_simple"_s;
const QString kAutoReadKey = u"voice_auto_read"_s;
// A field's row is prefix plus field name: chat_info_tokens for the full line,
// chat_info_simple_tokens for the simple one. No field may be named "simple", as its full-line key
// would then be kSimpleInfoKey.
const QString kInfoPrefix = u"chat_info_"_s;
const QString kSimpleInfoPrefix = u"chat_info_simple_"_s;

QString flag(bool on)
{
    return on ? u"1"_s : u"0"_s;
}

// The enumerator's value is the array index, so the enumerators must run from 0 without gaps, and
// kChatInfoFields, whose size sets the array length, must list them all.
std::size_t indexOf(ChatInfoField field)
{
    return std::size_t(field);
}

std::optional<QString> read(const QString &key)
{
    return ChatStore::instance().setting(key);
}

// A membership test, not a range test: a number between two allowed windows is refused as well.
bool isWindow(int value)
{
    return std::find(ContextWindow::windows.begin(), ContextWindow::windows.end(), value)
           != ContextWindow::windows.end();
}

} // namespace

QString appAppearanceName(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return u"system"_s;
    case AppAppearance::light:
        return u"light"_s;
    case AppAppearance::dark:
        return u"dark"_s;
    }
    Q_UNREACHABLE();
    return QString();
}

AppAppearance appAppearanceFromName(QStringView name)
{
    return enumFromText(kAppAppearances, appAppearanceName, name).value_or(AppAppearance::system);
}

QString appSkinCode(AppSkin skin)
{
    switch (skin) {
    case AppSkin::blue:
        return u"blue"_s;
    case AppSkin::teal:
        return u"teal"_s;
    case AppSkin::wechat:
        return u"wechat"_s;
    case AppSkin::violet:
        return u"violet"_s;
    }
    Q_UNREACHABLE();
    return QString();
}

AppSkin appSkinFromCode(QStringView code)
{
    return enumFromText(kAppSkins, appSkinCode, code).value_or(AppSkin::blue);
}

QString appSkinLabelKey(AppSkin skin)
{
    switch (skin) {
    case AppSkin::blue:
        return u"i18n.classic_blue"_s;
    case AppSkin::teal:
        return u"i18n.teal"_s;
    case AppSkin::wechat:
        return u"i18n.wechat_green"_s;
    case AppSkin::violet:
        return u"i18n.violet"_s;
    }
    Q_UNREACHABLE();
    return QString();
}

quint32 appSkinLightAccent(AppSkin skin)
{
    switch (skin) {
    case AppSkin::blue:
        return 0xFF007AFF;
    case AppSkin::teal:
        return 0xFF008C83;
    case AppSkin::wechat:
        return 0xFF07C160;
    case AppSkin::violet:
        return 0xFF7654D6;
    }
    Q_UNREACHABLE();
    return 0;
}

// Part of two stored keys per field, so changing a name here drops the user's choices for that
// field.
QString chatInfoFieldName(ChatInfoField field)
{
    switch (field) {
    case ChatInfoField::modelId:
        return u"modelId"_s;
    case ChatInfoField::firstFrame:
        return u"firstFrame"_s;
    case ChatInfoField::totalTime:
        return u"totalTime"_s;
    case ChatInfoField::tokens:
        return u"tokens"_s;
    case ChatInfoField::characters:
        return u"characters"_s;
    case ChatInfoField::copy:
        return u"copy"_s;
    case ChatInfoField::speech:
        return u"speech"_s;
    }
    Q_UNREACHABLE();
    return QString();
}

QString chatInfoFieldLabelKey(ChatInfoField field)
{
    switch (field) {
    case ChatInfoField::modelId:
        return u"i18n.model_id"_s;
    case ChatInfoField::firstFrame:
        return u"i18n.time_to_first_text"_s;
    case ChatInfoField::totalTime:
        return u"i18n.total_time"_s;
    case ChatInfoField::tokens:
        return u"i18n.token_usage"_s;
    case ChatInfoField::characters:
        return u"i18n.characters"_s;
    case ChatInfoField::copy:
        return u"i18n.copy_button"_s;
    case ChatInfoField::speech:
        return u"i18n.speech_button"_s;
    }
    Q_UNREACHABLE();
    return QString();
}

bool chatInfoFieldSimpleDefault(ChatInfoField field)
{
    return field == ChatInfoField::copy || field == ChatInfoField::speech;
}

// Both texts go into one arg call, so a "%2" inside the name is not replaced in turn. Name "value"
// with the number 7 gives "Invalid argument (value): 7".
PreferenceArgumentError::PreferenceArgumentError(const QString &name, const QVariant &value)
    : Error(u"Invalid argument (%1): %2"_s.arg(name, value.toString())), m_name(name), m_value(value)
{
}

AppPreferences &AppPreferences::instance()
{
    static AppPreferences preferences;
    return preferences;
}

AppPreferences::AppPreferences(QObject *parent)
    : QObject(parent), m_contextWindowTokens(ContextWindow::defaultWindow),
      m_agentContextWindowTokens(ContextWindow::defaultWindow)
{
    // The same result as load gives for a store without any field rows, so an instance that was
    // never loaded shows the same fields as a fresh installation.
    for (const ChatInfoField field : kChatInfoFields) {
        m_chatInfo[indexOf(field)] = true;
        m_simpleChatInfo[indexOf(field)] = chatInfoFieldSimpleDefault(field);
    }
    connect(&m_colorScheme, &SystemColorScheme::changed, this, &AppPreferences::notify);
    // An instance made before the application object gets no filter and does not try again later,
    // so it would miss system language changes.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool AppPreferences::chatInfo(ChatInfoField field) const
{
    return m_chatInfo[indexOf(field)];
}

bool AppPreferences::simpleChatInfo(ChatInfoField field) const
{
    return m_simpleChatInfo[indexOf(field)];
}

bool AppPreferences::dark() const
{
    switch (m_appearance) {
    case AppAppearance::dark:
        return true;
    case AppAppearance::light:
        return false;
    case AppAppearance::system:
        return m_colorScheme.dark();
    }
    Q_UNREACHABLE();
    return false;
}

std::optional<QLocale> AppPreferences::locale() const
{
    switch (m_language) {
    case AppLanguage::system:
        return std::nullopt;
    case AppLanguage::zh:
        return QLocale(QLocale::Chinese);
    case AppLanguage::zhTW:
        return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    case AppLanguage::en:
        return QLocale(QLocale::English);
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

bool AppPreferences::showChatInfo(ChatInfoField field) const
{
    return m_simpleMessageInfo ? simpleChatInfo(field) : chatInfo(field);
}

// The field and I18n's mode have to change together: eventFilter decides by the field whether a
// system language change matters, while texts are looked up by the mode.
void AppPreferences::applyLanguage(AppLanguage language)
{
    m_language = language;
    I18n::setMode(language);
}

void AppPreferences::loadLocalization()
{
    AppLanguage language = AppLanguage::zh;
    try {
        if (const std::optional<QString> stored = read(kLanguageKey))
            language = appLanguageFromCode(*stored);
    } catch (const std::exception &) {
        // No usable store yet: start in Simplified Chinese.
        language = AppLanguage::zh;
    }
    // Outside the try block on purpose of order: a failing store falls back to Chinese above,
    // while an exception from I18n::load reaches the caller, with the language already applied.
    applyLanguage(language);
    I18n::load(language);
}

void AppPreferences::load()
{
    loadLocalization();
    // An absent row is an empty optional, which equals no text, so this switch and the two like it
    // below are off unless the row holds exactly "1".
    m_agentEnabled = read(kAgentKey) == u"1";
    m_contextWindowTokens = ContextWindow::parseWindow(read(kChatWindowKey).value_or(QString()));
    m_agentContextWindowTokens = ContextWindow::parseWindow(read(kAgentWindowKey).value_or(QString()));
    m_simpleMessageInfo = read(kSimpleInfoKey) == u"1";
    m_autoReadReplies = read(kAutoReadKey) == u"1";
    m_skin = appSkinFromCode(read(kSkinKey).value_or(QString()));
    m_appearance = appAppearanceFromName(read(kAppearanceKey).value_or(QString()));
    for (const ChatInfoField field : kChatInfoFields) {
        const QString name = chatInfoFieldName(field);
        // The test is reversed for the full line: an absent row differs from "0", so a field shows
        // until it was hidden explicitly.
        m_chatInfo[indexOf(field)] = read(kInfoPrefix + name) != u"0";
        const std::optional<QString> simple = read(kSimpleInfoPrefix + name);
        // Here absence and "0" must be told apart. With no row, copy shows and tokens does not; a
        // stored "1" shows tokens, and a stored "0" hides copy.
        m_simpleChatInfo[indexOf(field)] = simple ? *simple == u"1" : chatInfoFieldSimpleDefault(field);
    }
    notify();
}

// Switches the mode only; the message tables read by loadLocalization are not loaded again.
void AppPreferences::setLanguage(AppLanguage language)
{
    save(kLanguageKey, appLanguageCode(language));
    applyLanguage(language);
    notify();
}

void AppPreferences::setSkin(AppSkin skin)
{
    save(kSkinKey, appSkinCode(skin));
    m_skin = skin;
    notify();
}

void AppPreferences::setAppearance(AppAppearance appearance)
{
    save(kAppearanceKey, appAppearanceName(appearance));
    m_appearance = appearance;
    notify();
}

void AppPreferences::setAutoReadReplies(bool on)
{
    save(kAutoReadKey, flag(on));
    m_autoReadReplies = on;
    notify();
}

void AppPreferences::setAgentEnabled(bool on)
{
    save(kAgentKey, flag(on));
    m_agentEnabled = on;
    notify();
}

void AppPreferences::setSimpleMessageInfo(bool on)
{
    save(kSimpleInfoKey, flag(on));
    m_simpleMessageInfo = on;
    notify();
}

// The mode picks the row and the array together, so they cannot drift apart. Hiding copy in simple
// mode writes "0" to chat_info_simple_copy and leaves chat_info_copy and m_chatInfo alone.
void AppPreferences::setChatInfoVisible(ChatInfoField field, bool visible)
{
    const bool simple = m_simpleMessageInfo;
    save((simple ? kSimpleInfoPrefix : kInfoPrefix) + chatInfoFieldName(field), flag(visible));
    (simple ? m_simpleChatInfo : m_chatInfo)[indexOf(field)] = visible;
    notify();
}

void AppPreferences::setContextWindowTokens(int value)
{
    if (!isWindow(value))
        throw PreferenceArgumentError(u"value"_s, value);
    save(kChatWindowKey, QString::number(value));
    m_contextWindowTokens = value;
    notify();
}

void AppPreferences::setAgentContextWindowTokens(int value)
{
    if (!isWindow(value))
        throw PreferenceArgumentError(u"value"_s, value);
    save(kAgentWindowKey, QString::number(value));
    m_agentContextWindowTokens = value;
    notify();
}

bool AppPreferences::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object is shown the events of other objects too. Without the
    // watched test, a LocaleChange delivered to several objects would notify once for each of
    // them.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()
        && m_language == AppLanguage::system) {
        // Whichever event filter runs first, the rebuilt interface looks its
        // texts up in the new language.
        I18n::systemLocaleChanged();
        notify();
    }
    // The event is observed, not consumed: passing it to the base class lets its receiver handle
    // it as usual.
    return QObject::eventFilter(watched, event);
}

// Errors from the store pass straight through. The setters rely on that, since the exception is
// what skips their assignment and notification.
void AppPreferences::save(const QString &key, const QString &value)
{
    ChatStore::instance().saveSetting(key, value);
}

// Has to come last in a setter: directly connected listeners run inside this call and would read
// the old value if the field were assigned afterwards.
void AppPreferences::notify()
{
    Q_EMIT changed();
}

} // namespace talvane
