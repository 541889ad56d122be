#pragma once

#include "core/errors.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace talvane {

/// A request to an OpenAI service where the host's application storefront does
/// not allow them. The message is the localised text of
/// "i18n.openai_storefront_unavailable".
class StorefrontRestrictedException final : public Error
{
public:
    StorefrontRestrictedException();
    static constexpr const char *key = "i18n.openai_storefront_unavailable";
};

/// Decides whether OpenAI services are hidden and refused because of the host's
/// application storefront country. Phone hosts learn the country from their
/// storefront; the desktop has none, so this build never restricts anything:
/// `blocks` is always false, `requireAllowed` always completes and `changed` is
/// never emitted. Callers still go through it so that
/// they keep one code path for every host.
///
/// Process-wide single instance, created on first use; GUI thread only.
class StorefrontPolicy final : public QObject
{
    Q_OBJECT

public:
    /// The OpenAI service's domain; hosts equal to it or below it are OpenAI's.
    static constexpr const char *openAiDomain = "openai.com";

    [[nodiscard]] static StorefrontPolicy &instance();

    /// Whether the policy hides or refuses this service: an OpenAI service
    /// while the storefront restricts them. Never true on the desktop.
    [[nodiscard]] bool blocks(const QString &baseUrl, const QString &model = {},
                              const QString &presetId = {}) const;

    /// Completes normally, or throws StorefrontRestrictedException when the
    /// service is OpenAI's and, after `refresh`, the policy blocks it.
    [[nodiscard]] QCoro::Task<> requireAllowed(QString baseUrl, QString model = {},
                                               QString presetId = {});

    /// Asks the host for its storefront country. The desktop has no storefront:
    /// completes at once without changing anything.
    [[nodiscard]] QCoro::Task<> refresh();

    /// The model id, trimmed and lower-cased, starts with "openai/" or "~openai/".
    [[nodiscard]] static bool isOpenAIModel(const QString &model);

    /// An OpenAI model id, the preset id "openai" (any case), or a base address
    /// whose host (lower-cased, trailing dots removed) is `openAiDomain` or ends
    /// with "." + `openAiDomain`. An unparsable address does not match.
    [[nodiscard]] static bool isOpenAI(const QString &baseUrl, const QString &model,
                                       const QString &presetId);

Q_SIGNALS:
    /// The storefront country changed.
    void changed();

private:
    StorefrontPolicy() = default;
};

} // namespace talvane
