/*
 * Keeps a small section of help links in step with the key page address and enabled state it is
 * given. The constructor and setContent both end in rebuild, which makes new rows and swaps the
 * whole section in the layout instead of editing the old rows.
 */
#include "provider/widgets/api_key_help_section.h"

#include "provider/api_key_pages.h"
#include "provider/widgets/api_key_help_row.h"
#include "ui/ios_section.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

ApiKeyHelpSection::ApiKeyHelpSection(QString anchor, std::optional<QString> keyUrl, bool enabled,
                                     QWidget *parent)
    : QWidget(parent), m_anchor(std::move(anchor)), m_keyUrl(std::move(keyUrl)), m_enabled(enabled)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void ApiKeyHelpSection::setContent(std::optional<QString> keyUrl, bool enabled)
{
    // Equal input keeps the present rows, so repeated calls cost nothing.
    if (keyUrl == m_keyUrl && enabled == m_enabled)
        return;
    m_keyUrl = std::move(keyUrl);
    m_enabled = enabled;
    rebuild();
}

void ApiKeyHelpSection::rebuild()
{
    QList<QWidget *> rows;
    if (m_keyUrl)
        rows.append(new ApiKeyHelpRow(*m_keyUrl, u"i18n.get_an_api_key"_s, m_enabled));
    // The anchor becomes the fragment: "text" ends the address in "#text".
    rows.append(new ApiKeyHelpRow(ApiKeyPages::current().apiKeyGuidePage + u"#"_s + m_anchor,
                                  u"i18n.api_key_guide"_s, m_enabled));
    auto *section = new IosSection(rows, this);
    section->setHeader(u"i18n.get_api_key"_s);
    if (m_section) {
        // The layout hands back the item that held the old section.
        delete layout()->replaceWidget(m_section, section);
        // Hiding and unparenting take the old section off the page at once, while deleteLater lets
        // a row that is still handling an event finish first.
        m_section->hide();
        m_section->setParent(nullptr);
        m_section->deleteLater();
    } else {
        layout()->addWidget(section);
    }
    m_section = section;
}

} // namespace talvane
