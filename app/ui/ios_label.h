#pragma once

#include "ui/ios_colors.h"

#include <QFont>
#include <QWidget>

namespace talvane {

/// How a text of the kit looks: size in logical pixels, weight, colour role,
/// letter spacing in logical pixels and line height as a multiple of the size
/// (0 for the font's own).
struct IosTextStyle
{
    qreal size = 16;
    QFont::Weight weight = QFont::Normal;
    IosColorRole color = &IosColors::label;
    qreal letterSpacing = 0;
    qreal lineHeight = 0;

    [[nodiscard]] QFont font(const QFont &base) const;
};

/// One text of the kit. It holds an interface-text key (or a ready text, which
/// the lookup returns unchanged) and shows its looked-up text, again after
/// every language change; its colour is taken from the kit at each paint.
/// One line ending in an ellipsis (fixed height), or wrapped over as many lines
/// as needed, or up to a limit: then its height follows its width
/// (height-for-width), and layouts give it the height of all its lines.
class IosLabel final : public QWidget
{
    Q_OBJECT

public:
    enum class Lines { one, wrap };

    IosLabel(QString key, IosTextStyle style, QWidget *parent = nullptr);

    void setKey(const QString &key);
    [[nodiscard]] const QString &key() const { return m_key; }
    /// The text as shown (looked up, in capitals when asked for).
    [[nodiscard]] QString text() const { return m_text; }
    void setLines(Lines lines);
    /// With `Lines::wrap`, at most `lines` lines (0: no limit); the last one
    /// shown ends in an ellipsis when the text goes on.
    void setMaxLines(int lines);
    void setUppercase(bool uppercase);
    void setAlignment(Qt::Alignment alignment);
    /// Where a one-line text too long for the label is cut (at its end unless
    /// set otherwise).
    void setElideMode(Qt::TextElideMode mode);
    /// A one-line text as painted at the label's current width.
    [[nodiscard]] QString shownLine() const;
    /// The kit colour the text is painted in from the next paint on.
    void setColor(IosColorRole color);
    [[nodiscard]] const IosTextStyle &textStyle() const { return m_style; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return m_lines == Lines::wrap; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    [[nodiscard]] QFont styledFont() const;
    [[nodiscard]] qreal lineStep() const;

    QString m_key;
    QString m_text;
    IosTextStyle m_style;
    Lines m_lines = Lines::one;
    int m_maxLines = 0;
    bool m_uppercase = false;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};

} // namespace talvane
