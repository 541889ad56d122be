#pragma once

#include "ui/ios_colors.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace talvane {

/// `text` broken into lines of at most `width` pixels in `font`, at word
/// boundaries where it can; with `maxLines` above 0, at most that many lines,
/// the last one cut with an ellipsis when text remains.
[[nodiscard]] QStringList agentTextLines(const QString &text, const QFont &font, int width,
                                         int maxLines = 0);

/// Forgets the cached sizes of every layout inside `widget`, nested ones
/// included, after its parts were shown, hidden or changed: the chat list
/// measures the agent's views before the next layout pass would.
void agentRelayout(QWidget *widget);

/// A painted text of the agent's views: wrapped to its width, at most
/// `maxLines` lines (0: any) with an ellipsis where it is cut, at a pixel size
/// and line height, in a colour role of the kit taken at each paint. Its
/// height follows its width.
class AgentTextBlock final : public QWidget
{
    Q_OBJECT

public:
    AgentTextBlock(int pixelSize, IosColorRole color, int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return m_text; }
    void setColor(IosColorRole color);
    void setWeight(QFont::Weight weight);
    /// The line height as a multiple of the pixel size (1.4 unless set).
    void setLineHeight(qreal factor);
    /// The lines as painted at the current width.
    [[nodiscard]] QStringList shownLines() const;
    /// Makes the text a button: a click (press and release on it) runs `action`.
    void setAction(std::function<void()> action);
    /// Runs the action, as a click does.
    void click();

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    [[nodiscard]] QFont textFont() const;
    [[nodiscard]] int lineStep() const;

    QString m_text;
    int m_pixelSize;
    IosColorRole m_color;
    int m_maxLines;
    QFont::Weight m_weight = QFont::Normal;
    qreal m_lineHeight = 1.4;
    std::function<void()> m_action;
    bool m_pressed = false;
};

} // namespace talvane
