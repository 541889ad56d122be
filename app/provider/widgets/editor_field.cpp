/*
 * Stacks a label above a row that holds a line edit and optional trailing widgets. The placeholder
 * is kept as a key so that changeEvent can look it up again when the language changes, while the
 * typed text lives only in the line edit, which callers reach through edit().
 */
#include "provider/widgets/editor_field.h"

#include "i18n/i18n.h"
#include "ui/ios_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace talvane {

EditorField::EditorField(const QString &labelKey, const QString &placeholderKey, bool secret,
                         QWidget *parent)
    : QWidget(parent), m_label(new IosLabel(labelKey, {13, QFont::Medium, &IosColors::secondary}, this)),
      m_edit(new QLineEdit(this)), m_placeholderKey(placeholderKey), m_fieldRow(new QHBoxLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 10, 8);
    layout->setSpacing(4);
    layout->addWidget(m_label);
    m_fieldRow->setContentsMargins(0, 0, 0, 0);
    m_fieldRow->setSpacing(2);
    // Stretch 1 gives the edit the spare width, so trailing widgets stay at the end of the row.
    m_fieldRow->addWidget(m_edit, 1);
    layout->addLayout(m_fieldRow);
    m_edit->setFrame(false);
    m_edit->setMinimumHeight(30);
    QFont font = m_edit->font();
    font.setPixelSize(16);
    m_edit->setFont(font);
    m_edit->setPlaceholderText(T(placeholderKey));
    // U+2022 "•" hides a secret field's characters.
    m_edit->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; lineedit-password-character: 8226; }"));
    if (secret) {
        m_edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                    | Qt::ImhNoAutoUppercase);
        setObscured(true);
    } else {
        m_edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
}

void EditorField::setPlaceholder(const QString &key)
{
    // Without the stored key, the next language change would bring back the old placeholder.
    m_placeholderKey = key;
    m_edit->setPlaceholderText(T(key));
}

void EditorField::setObscured(bool obscured)
{
    // The echo mode changes only what is drawn; text() still returns the real characters.
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

void EditorField::addTrailing(QWidget *widget)
{
    // Widgets line up after the edit in the order they are added.
    m_fieldRow->addWidget(widget);
}

void EditorField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        m_edit->setPlaceholderText(T(m_placeholderKey));
    QWidget::changeEvent(event);
}

} // namespace talvane
