#pragma once

namespace talvane {

/// What a scanned QR code holds: a whole provider configuration with its key
/// (imported as a new provider), or a bare API key.
enum class ProviderQrScanMode { config, apiKey };

} // namespace talvane
