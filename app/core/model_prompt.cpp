/*
 * Copies one database row into a prompt record by column name, leaving checks to the row readers.
 */
#include "core/model_prompt.h"

using namespace Qt::StringLiterals;

namespace talvane {

ModelPrompt ModelPrompt::fromMap(const DatabaseRow &row)
{
    ModelPrompt prompt;
    prompt.providerId = rowInteger(row, u"provider_id"_s);
    prompt.model = rowText(row, u"model"_s);
    prompt.prompt = rowText(row, u"prompt"_s);
    return prompt;
}

} // namespace talvane
