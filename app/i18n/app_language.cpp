/*
 * Translates the interface language to and from text and reduces the `system` choice to a concrete
 * language. The one-argument resolver gathers the platform's locales and hands them to the
 * three-argument one, which holds the decision and depends only on its arguments. Locales are
 * compared as lower-case tags built from language, script and territory.
 */
#include "i18n/app_language.h"

namespace talvane {

QString appLanguageCode(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system:
        return QStringLiteral("system");
    case AppLanguage::zh:
        return QStringLiteral("zh");
    case AppLanguage::zhTW:
        return QStringLiteral("zh-TW");
    case AppLanguage::en:
        return QStringLiteral("en");
    }
    Q_UNREACHABLE();
    return {};
}

QString appLanguageName(AppLanguage language)
{
    // Traditional Chinese is the only language whose name differs from its code.
    return language == AppLanguage::zhTW ? QStringLiteral("zhTW") : appLanguageCode(language);
}

AppLanguage appLanguageFromCode(QStringView text)
{
    for (const AppLanguage language : kAppLanguages) {
        // Both spellings are accepted, so "zh-TW" and "zhTW" give the same language. The
        // comparison is case-sensitive: "EN" matches nothing and ends as `system`.
        if (text == appLanguageCode(language) || text == appLanguageName(language))
            return language;
    }
    return AppLanguage::system;
}

namespace {

QString localeTag(const QLocale &locale)
{
    QString tag = QLocale::languageToCode(locale.language());
    // Script and territory are added only when the locale has them. Traditional Chinese in Taiwan
    // gives "zh-hant-tw" after lower-casing, the form the resolver's tests rely on.
    if (locale.script() != QLocale::AnyScript)
        tag += u'-' + QLocale::scriptToCode(locale.script());
    if (locale.territory() != QLocale::AnyTerritory)
        tag += u'-' + QLocale::territoryToCode(locale.territory());
    return tag.toLower();
}

} // namespace

AppLanguage resolveAppLanguage(AppLanguage language, const QList<QLocale> &preferred,
                               const QLocale &primary)
{
    if (language != AppLanguage::system)
        return language;
    for (const QLocale &locale : preferred) {
        const QString tag = localeTag(locale);
        if (tag.startsWith(u"zh")) {
            // Either the script or the territory is enough: "zh-hk" counts as traditional without
            // "hant", while "zh-hans-cn" matches none of these and gives `zh`.
            const bool traditional = tag.contains(u"hant") || tag.contains(u"-tw")
                                     || tag.contains(u"-hk") || tag.contains(u"-mo");
            return traditional ? AppLanguage::zhTW : AppLanguage::zh;
        }
        if (tag.startsWith(u"en"))
            return AppLanguage::en;
    }
    // Reached when no preferred locale is Chinese or English, or the list is empty. A French
    // primary locale therefore ends as `zh`.
    return QLocale::languageToCode(primary.language()).toLower() == u"en" ? AppLanguage::en
                                                                          : AppLanguage::zh;
}

AppLanguage resolveAppLanguage(AppLanguage language)
{
    if (language != AppLanguage::system)
        return language;
    // One locale object supplies both the preference list and the fallback.
    const QLocale system = QLocale::system();
    QList<QLocale> preferred;
    const QStringList tags = system.uiLanguages();
    preferred.reserve(tags.size());
    for (const QString &tag : tags)
        preferred.append(QLocale(tag));
    return resolveAppLanguage(language, preferred, system);
}

} // namespace talvane
