#pragma once

#include "core/database_row.h"

#include <QString>

namespace talvane {

/// The system prompt of one provider and model: one row of model_prompts.
struct ModelPrompt
{
    qint64 providerId = 0;
    QString model;
    QString prompt;

    /// Reads "provider_id", "model" and "prompt". Throws FormatError for a
    /// missing or mistyped column.
    [[nodiscard]] static ModelPrompt fromMap(const DatabaseRow &row);
};

} // namespace talvane
