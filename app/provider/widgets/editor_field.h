#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLineEdit;

namespace talvane {

class IosLabel;

/// A labelled one-line text field of a form section: the looked-up label above
/// the field with its looked-up placeholder, no frame, on the section's
/// surface. A secret field hides its text behind "•" and keeps it out of input
/// method suggestions; it can carry buttons at its end.
class EditorField final : public QWidget
{
    Q_OBJECT

public:
    EditorField(const QString &labelKey, const QString &placeholderKey, bool secret = false,
                QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *edit() const { return m_edit; }
    void setPlaceholder(const QString &key);
    /// Shows or hides a secret field's text.
    void setObscured(bool obscured);
    /// Adds a button after the field; the field takes ownership.
    void addTrailing(QWidget *widget);

protected:
    void changeEvent(QEvent *event) override;

private:
    IosLabel *m_label;
    QLineEdit *m_edit;
    QString m_placeholderKey;
    QHBoxLayout *m_fieldRow;
};

} // namespace talvane
