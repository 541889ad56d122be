#include "core/provider_import.h"

#include "core/base_url.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/provider_presets.h"
#include "i18n/i18n.h"

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// Finds where a JSON text fails: the parser reports syntax errors and
/// numbers outside the double range alike, with the position of the fault.
class ErrorLocator final : public nlohmann::json_sax<Json>
{
public:
    std::size_t byte = 0;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string &, const Json::exception &) override
    {
        byte = position;
        return false;
    }
};

/// Parses without letting any of the JSON library's exceptions out: every
/// failure, syntax or a number out of range, becomes the same format error.
Json parseImport(const QString &text)
{
    const std::string utf8 = text.toStdString();
    Json value = jsonParseText(utf8, false);
    if (!value.is_discarded())
        return value;
    std::size_t byte = 0;
    if (const std::optional<std::size_t> deep = jsonTooDeepAt(utf8)) {
        byte = *deep + 1;
    } else {
        ErrorLocator locator;
        Json::sax_parse(utf8, &locator);
        byte = locator.byte;
    }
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
