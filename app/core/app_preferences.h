#pragma once

#include "core/errors.h"
#include "core/system_color_scheme.h"
#include "i18n/app_language.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <array>
#include <optional>

namespace talvane {

/// Light, dark, or following the desktop. Stored by name.
enum class AppAppearance { system, light, dark };

inline constexpr std::array<AppAppearance, 3> kAppAppearances{AppAppearance::system,
                                                              AppAppearance::light, AppAppearance::dark};

/// "system", "light", "dark".
[[nodiscard]] QString appAppearanceName(AppAppearance appearance);
/// The appearance whose name equals `name` exactly; `system` for anything else.
[[nodiscard]] AppAppearance appAppearanceFromName(QStringView name);

/// The colour skin. Stored by its code.
enum class AppSkin { blue, teal, wechat, violet };

inline constexpr std::array<AppSkin, 4> kAppSkins{AppSkin::blue, AppSkin::teal, AppSkin::wechat,
                                                  AppSkin::violet};

/// "blue", "teal", "wechat", "violet".
[[nodiscard]] QString appSkinCode(AppSkin skin);
/// The skin whose code equals `code` exactly; `blue` for anything else.
[[nodiscard]] AppSkin appSkinFromCode(QStringView code);
/// The interface-text key of the skin's name.
[[nodiscard]] QString appSkinLabelKey(AppSkin skin);
/// The light-mode accent colour as 0xAARRGGBB.
[[nodiscard]] quint32 appSkinLightAccent(AppSkin skin);

/// The seven parts of a message's information line.
enum class ChatInfoField { modelId, firstFrame, totalTime, tokens, characters, copy, speech };

inline constexpr std::array<ChatInfoField, 7> kChatInfoFields{
    ChatInfoField::modelId, ChatInfoField::firstFrame, ChatInfoField::totalTime,
    ChatInfoField::tokens,  ChatInfoField::characters, ChatInfoField::copy,
    ChatInfoField::speech};

/// The name used in the setting keys: "modelId", "firstFrame", "totalTime",
/// "tokens", "characters", "copy", "speech".
[[nodiscard]] QString chatInfoFieldName(ChatInfoField field);
/// The interface-text key of the field's switch label.
[[nodiscard]] QString chatInfoFieldLabelKey(ChatInfoField field);
/// Whether the simple information line shows the field unless the user chose
/// otherwise (copy and speech only). The full line shows every field.
[[nodiscard]] bool chatInfoFieldSimpleDefault(ChatInfoField field);

/// An argument outside its allowed values. Names the argument and carries the
/// rejected value. A programming error: screens offer only allowed values.
class PreferenceArgumentError final : public Error
{
public:
    PreferenceArgumentError(const QString &name, const QVariant &value);
    [[nodiscard]] const QString &name() const noexcept { return m_name; }
    [[nodiscard]] const QVariant &value() const noexcept { return m_value; }

private:
    QString m_name;
    QVariant m_value;
};

/// The display and behaviour preferences the whole interface reads: language,
/// skin, appearance, agent mode, the chat and agent context windows, the fields
/// of the message information line (full and simple mode) and automatic
/// read-aloud. Each is one settings row of ChatStore::instance().
///
/// Emits `changed()` after every successful setter and after `load`, when the
/// desktop's brightness changes (whatever the appearance), and when the system
/// language changes while the language follows the system (QEvent::LocaleChange
/// on the application object). The root object rebuilds the interface on it.
///
/// Setters write first, then change the field, then notify: a failing write
/// (DatabaseError) leaves the field as it was and notifies nothing.
///
/// Process-wide single instance (`instance`), created on first use after the
/// application object; GUI thread only. Construction asks the desktop's settings
/// portal for its colour scheme without waiting for the answer (see
/// SystemColorScheme); the answer notifies like any change.
class AppPreferences final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static AppPreferences &instance();

    /// Preferences with the defaults, not loaded. The application uses
    /// `instance`; tests make their own.
    explicit AppPreferences(QObject *parent = nullptr);

    [[nodiscard]] bool autoReadReplies() const noexcept { return m_autoReadReplies; }
    [[nodiscard]] bool agentEnabled() const noexcept { return m_agentEnabled; }
    [[nodiscard]] bool simpleMessageInfo() const noexcept { return m_simpleMessageInfo; }
    [[nodiscard]] int contextWindowTokens() const noexcept { return m_contextWindowTokens; }
    [[nodiscard]] int agentContextWindowTokens() const noexcept { return m_agentContextWindowTokens; }
    [[nodiscard]] AppLanguage language() const noexcept { return m_language; }
    [[nodiscard]] AppSkin skin() const noexcept { return m_skin; }
    [[nodiscard]] AppAppearance appearance() const noexcept { return m_appearance; }
    /// Whether the full information line shows `field`.
    [[nodiscard]] bool chatInfo(ChatInfoField field) const;
    /// Whether the simple information line shows `field`.
    [[nodiscard]] bool simpleChatInfo(ChatInfoField field) const;

    /// The dark theme is in force: `dark`, or `system` while the desktop is dark.
    [[nodiscard]] bool dark() const;
    /// The locale of the chosen language; empty while following the system.
    [[nodiscard]] std::optional<QLocale> locale() const;
    /// Whether the information line in its current mode shows `field`.
    [[nodiscard]] bool showChatInfo(ChatInfoField field) const;

    /// Sets the language field and I18n's mode; writes nothing, does not notify.
    void applyLanguage(AppLanguage language);

    /// Reads and applies the stored language (Simplified Chinese when none is
    /// stored or the store cannot be read; an unknown code follows the system),
    /// then loads the message tables (I18n::load, which may throw FormatError).
    /// The first use of the database. Does not notify.
    void loadLocalization();

    /// Reads every preference (after `loadLocalization`), then notifies.
    /// Unknown stored values fall back silently. A failing read throws and ends
    /// the load there: fields read before stay changed, nothing is notified.
    void load();

    void setLanguage(AppLanguage language);
    void setSkin(AppSkin skin);
    void setAppearance(AppAppearance appearance);
    void setAutoReadReplies(bool on);
    void setAgentEnabled(bool on);
    void setSimpleMessageInfo(bool on);
    /// Shows or hides `field` in the information line of the current mode only.
    void setChatInfoVisible(ChatInfoField field, bool visible);
    /// Throws PreferenceArgumentError ("value") for a value that is not one of
    /// ContextWindow::windows; nothing is written then.
    void setContextWindowTokens(int value);
    void setAgentContextWindowTokens(int value);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static void save(const QString &key, const QString &value);
    void notify();

    SystemColorScheme m_colorScheme;
    bool m_autoReadReplies = false;
    bool m_agentEnabled = false;
    bool m_simpleMessageInfo = false;
    int m_contextWindowTokens;
    int m_agentContextWindowTokens;
    AppLanguage m_language = AppLanguage::zh;
    AppSkin m_skin = AppSkin::blue;
    AppAppearance m_appearance = AppAppearance::system;
    std::array<bool, kChatInfoFields.size()> m_chatInfo{};
    std::array<bool, kChatInfoFields.size()> m_simpleChatInfo{};
};

} // namespace talvane
