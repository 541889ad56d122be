/*
 * Builds system prompts from text blocks that are filtered and joined in one helper, so an absent
 * part leaves no stray blank lines. The chat variant takes the plain prompt as its first block and
 * appends the project's blocks after it. The memory switches are read from stored text, where only
 * "0" and "1" carry a choice and everything else falls through to a default or to no value. All
 * functions work from their arguments alone.
 */
#include "core/system_prompt.h"

#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

QString joinBlocks(const QStringList &blocks)
{
    QStringList kept;
    for (const QString &block : blocks) {
        if (!block.isEmpty())
            kept.append(block);
    }
    return kept.join(promptBlockSeparator);
}

} // namespace

QString clipMemoryProfile(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    for (qsizetype points = 0; points < memoryProfileLimit && end < trimmed.size(); ++points) {
        // A surrogate pair is one code point in two units, so the end moves by two and never lands
        // inside it; a lone surrogate counts as one point. For 799 letters followed by an emoji,
        // the cut falls after unit 801.
        const bool pair = trimmed.at(end).isHighSurrogate() && end + 1 < trimmed.size()
                          && trimmed.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return trimmed.left(end);
}

QString memoryPromptBlock(const QString &profile)
{
    const QString clipped = clipMemoryProfile(profile);
    return clipped.isEmpty() ? QString() : memoryBlockHeader.toString() + clipped;
}

QString composeSystemPrompt(const QString &globalPrompt, const QString &modelPrompt,
                            const QString &memory)
{
    return joinBlocks({globalPrompt.trimmed(), memoryPromptBlock(memory), modelPrompt.trimmed()});
}

QString composeChatSystemPrompt(const QString &globalPrompt, const QString &modelPrompt,
                                const QString &memory, const std::optional<ProjectPromptParts> &project)
{
    // This block may be empty; joinBlocks then drops it and the project text starts without a
    // separator.
    QStringList blocks{composeSystemPrompt(globalPrompt, modelPrompt, memory)};
    if (project) {
        if (!project->instructions.isEmpty())
            blocks.append(projectInstructionsHeader.toString() + project->instructions);
        if (!project->memory.isEmpty()) {
            // Dumping escapes quotes and line breaks, so a memory of several lines stays one
            // quoted line under its header.
            const std::string quoted = nlohmann::json(project->memory.toStdString()).dump();
            blocks.append(projectMemoryHeader.toString() + QString::fromStdString(quoted));
        }
    }
    return joinBlocks(blocks);
}

bool memoryDefaultForChats(bool memoryEnabled, const std::optional<QString> &stored)
{
    if (stored == u"0"_s)
        return false;
    if (stored == u"1"_s)
        return true;
    return memoryEnabled;
}

std::optional<bool> parseMemoryOverride(const std::optional<QString> &stored)
{
    if (stored == u"1"_s)
        return true;
    if (stored == u"0"_s)
        return false;
    return std::nullopt;
}

bool chatMemorySwitch(bool memoryEnabled, const std::optional<QString> &storedDefault,
                      std::optional<bool> topicOverride)
{
    // The general switch wins over an override of true. Past this point `memoryEnabled` is true,
    // so the default is off only for a stored "0".
    if (!memoryEnabled)
        return false;
    return topicOverride.value_or(memoryDefaultForChats(memoryEnabled, storedDefault));
}

} // namespace talvane
