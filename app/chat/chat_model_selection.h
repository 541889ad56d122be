#pragma once

#include <QString>

namespace talvane {

/// What the model chooser answers: the chosen provider and model id.
struct ChatModelSelection
{
    qint64 providerId = 0;
    QString model;

    friend bool operator==(const ChatModelSelection &, const ChatModelSelection &) = default;
};

} // namespace talvane
