#pragma once

#include <QString>

namespace talvane {

/// The one check and normalisation of the API base address of a model
/// provider, a search service or a speech service.
///
/// The text is trimmed and must parse as an absolute URL with a host and
/// without user information, query (even an empty "?") or fragment; else
/// FormatError "i18n.enter_a_valid_api_base". It must not contain control
/// characters, which would end up in request lines and headers; else FormatError
/// "i18n.api_base_control_characters". The scheme (any case) must be "https",
/// or "http" for the loopback hosts "localhost", "127.0.0.1" and "::1" only, so
/// that keys never travel in clear over a network; else FormatError
/// "i18n.the_api_url_must_use". Any port is accepted.
///
/// Returns the trimmed text as typed, without its trailing "/" characters;
/// scheme and host are not rewritten. Messages are localised texts.
[[nodiscard]] QString validateBaseUrl(const QString &text);

/// Whether `text` holds a C0 control character (U+0000–U+001F) or DEL.
[[nodiscard]] bool containsControlCharacter(const QString &text);

} // namespace talvane
