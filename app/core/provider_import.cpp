#include "core/provider_import.h"

#include "core/base_url.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/provider_presets.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// Parses without letting any of the JSON library's exceptions out: every
/// failure, syntax or a number out of range, becomes the same format error.
Json parseImport(const QString &text)
{
    const std::string utf8 = text.toStdString();
    JsonReading read = jsonReadText(utf8);
    if (!read.value.is_discarded())
        return std::move(read.value);
    const std::size_t byte = read.failedAt;
    // The library counts bytes of UTF-8 (and one past the end when the text
    // ends too soon); the message counts characters.
    const std::size_t inText = std::min(byte, utf8.size());
    const qsizetype character = QString::fromUtf8(utf8.data(), qsizetype(inText)).size()
                                + qsizetype(byte - inText);
    throw FormatError(F(u"i18n.import_json_invalid"_s, {qulonglong(character)}));
}

/// A text member, "" when missing; any other type fails.
QString importText(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end())
        return {};
    if (!it->is_string())
        throw FormatError(T(u"i18n.invalid_configuration_fields"_s));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

ProviderImport importProviderJson(const QString &text, qint64 id)
{
    const Json object = parseImport(text);
    if (!object.is_object())
        throw FormatError(T(u"i18n.the_configuration_must"_s));

    const QString name = importText(object, "name").trimmed();
    const QString model = importText(object, "model").trimmed();
    const QString apiKey = importText(object, "apiKey").trimmed();
    const QString protocol = importText(object, "protocol");
    const QString baseUrl = importText(object, "baseUrl");
    const QString presetId = importText(object, "presetId");
    if (name.isEmpty() || model.isEmpty())
        throw FormatError(T(u"i18n.service_name_and_model_cannot"_s));

    ProviderImport result;
    result.config.id = id;
    result.config.name = name;
    result.config.model = model;
    result.config.protocol = parseApiProtocol(protocol);
    result.config.baseUrl = validateBaseUrl(baseUrl);
    if (providerPresetById(presetId))
        result.config.presetId = presetId;
    if (containsControlCharacter(apiKey))
        throw FormatError(T(u"i18n.api_key_control_characters"_s));
    result.apiKey = apiKey;
    return result;
}

ProviderImport importProviderQrCode(const QString &text)
{
    ProviderImport result = importProviderJson(text);
    if (result.apiKey.isEmpty())
        throw FormatError(T(u"i18n.the_qr_code_is_missing"_s));
    return result;
}

QString validateScannedApiKey(const QString &text)
{
    const QString key = text.trimmed();
    if (key.isEmpty() || containsControlCharacter(key))
        throw FormatError(T(u"i18n.the_qr_code_has"_s));
    if (key.startsWith(u'{') && key.endsWith(u'}'))
        throw FormatError(T(u"i18n.scan_api_key_qr_hint"_s));
    return key;
}

} // namespace talvane
