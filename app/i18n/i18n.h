#pragma once

#include "i18n/app_language.h"

#include <QString>
#include <QVariantList>

#include <functional>

namespace talvane {

/// The interface texts. Holds the three message tables (Simplified Chinese,
/// Traditional Chinese, English) read from ":/assets/i18n/<code>.json" and the
/// chosen language. Static state, GUI thread only.
class I18n final
{
public:
    I18n() = delete;

    /// Reads the tables once per process, then sets the chosen language.
    /// Throws FormatError, after one warning naming the table, when a table
    /// cannot be read or is not a JSON object; the tables read before it stay
    /// loaded and the language is left as it was. Later calls, after a failed
    /// first one too, read no file, report nothing and only change the language.
    static void load(AppLanguage language);

    [[nodiscard]] static bool loaded();
    [[nodiscard]] static AppLanguage mode();
    static void setMode(AppLanguage language);
    /// The chosen language; `system` resolved against the platform's locales.
    /// That resolution is kept until the application object receives
    /// QEvent::LocaleChange (or systemLocaleChanged is called); without an
    /// application object it is made at every call.
    [[nodiscard]] static AppLanguage current();

    /// Forgets the resolved system language: the next lookup resolves it again.
    static void systemLocaleChanged();

    /// Replaces the resolution of `system` (resolveAppLanguage against the
    /// platform) and forgets the resolved one. For tests.
    static void setSystemResolverForTesting(std::function<AppLanguage()> resolve);

    /// The text of `key` in the current language, else in Simplified Chinese,
    /// else `key` itself. An empty text counts as missing. A found text is
    /// shared, not copied: the lookup allocates nothing.
    [[nodiscard]] static QString lookup(const QString &key);

    /// The text of `key` in the table of `language` alone (`system` reads the
    /// Simplified Chinese table), without falling back to another table; `key`
    /// itself when that table lacks it or holds an empty text.
    [[nodiscard]] static QString lookupIn(AppLanguage language, const QString &key);

    /// Points the tables at another folder of "<code>.json" files and forgets
    /// what was loaded. For tests.
    static void resetForTesting(const QString &tableFolder);
};

/// `I18n::lookup` under its short name.
[[nodiscard]] QString T(const QString &key);

/// Looks `key` up and fills "{0}", "{1}", … with the arguments' text forms in
/// one left-to-right pass: an argument's own text is never searched for
/// placeholders. Placeholders without an argument stay as they are.
[[nodiscard]] QString F(const QString &key, const QVariantList &arguments);

/// The substitution step of `F` on a text that is already looked up.
[[nodiscard]] QString fillPlaceholders(const QString &text, const QVariantList &arguments);

} // namespace talvane
