#pragma once

#include <QString>
#include <QStringView>

namespace talvane {

/// Lengths and cuts counted in Unicode code points (a surrogate pair is one),
/// as opposed to QString's UTF-16 units.
class CodePoints final
{
public:
    CodePoints() = delete;

    [[nodiscard]] static qsizetype count(QStringView text)
    {
        qsizetype n = 0;
        for (qsizetype i = 0; i < text.size(); ++i, ++n) {
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
        }
        return n;
    }

    /// The first `limit` code points of `text` (all of it when shorter).
    [[nodiscard]] static QString left(const QString &text, qsizetype limit)
    {
        if (limit <= 0)
            return {};
        qsizetype points = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (points == limit)
                return text.left(i);
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            ++points;
        }
        return text;
    }
};

} // namespace talvane
