#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <array>

namespace talvane {

/// The interface language. `system` follows the platform's preferred locales
/// (resolved again after each locale change, see I18n::current); the other
/// three name a message table.
enum class AppLanguage { system, zh, zhTW, en };

inline constexpr std::array<AppLanguage, 4> kAppLanguages{AppLanguage::system, AppLanguage::zh,
                                                          AppLanguage::zhTW, AppLanguage::en};

/// The stored code: "system", "zh", "zh-TW", "en". It is also the base name of
/// the language's message table.
[[nodiscard]] QString appLanguageCode(AppLanguage language);

/// The enumerator name: "system", "zh", "zhTW", "en".
[[nodiscard]] QString appLanguageName(AppLanguage language);

/// The first language whose code or name equals `text`; `system` when none does.
[[nodiscard]] AppLanguage appLanguageFromCode(QStringView text);

/// The concrete language for a choice; never returns `system`. `system` walks
/// `preferred` in order (zh… → zh or zhTW, en… → en, anything else is skipped)
/// and falls back to `primary`'s language: "en" gives en, anything else zh.
[[nodiscard]] AppLanguage resolveAppLanguage(AppLanguage language, const QList<QLocale> &preferred,
                                             const QLocale &primary);

/// The same against the platform's own locales.
[[nodiscard]] AppLanguage resolveAppLanguage(AppLanguage language);

} // namespace talvane
