#pragma once

#include "core/provider_config.h"

#include <QString>

namespace talvane {

/// A provider configuration handed in from outside, with its API key.
struct ProviderImport
{
    ProviderConfig config;
    /// Trimmed; "" when the import carries none.
    QString apiKey;
};

/// Reads a provider import: one JSON object with the text members "name" and
/// "model" (required, trimmed, not empty), "protocol" ("openai_chat" or
/// "anthropic_messages"), "baseUrl" (checked by validateBaseUrl), "apiKey"
/// (optional, trimmed) and "presetId" (kept only when it names a preset).
/// The configuration gets the id `id`.
///
/// Throws FormatError with a localised message, checked in this order: text
/// that is not JSON ("i18n.import_json_invalid"); not an object
/// ("i18n.the_configuration_must"); a member of another type than text
/// ("i18n.invalid_configuration_fields"); an empty name or model
/// ("i18n.service_name_and_model_cannot"); the protocol
/// ("i18n.unsupported_protocol"); the base address (see validateBaseUrl); an
/// API key with control characters, which would end up in a request header
/// ("i18n.api_key_control_characters"). Writes nothing.
[[nodiscard]] ProviderImport importProviderJson(const QString &text, qint64 id = 0);

/// The same from the text of a scanned QR code, which must also carry a key:
/// an empty key fails with "i18n.the_qr_code_is_missing". The id is 0.
[[nodiscard]] ProviderImport importProviderQrCode(const QString &text);

/// A scanned bare API key, trimmed. Throws FormatError "i18n.the_qr_code_has"
/// for an empty key or one with control characters, and
/// "i18n.scan_api_key_qr_hint" for a JSON object (a provider configuration was
/// scanned where a bare key was expected).
[[nodiscard]] QString validateScannedApiKey(const QString &text);

} // namespace talvane
