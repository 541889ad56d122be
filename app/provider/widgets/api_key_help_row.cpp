/*
 * Shows a tappable link to a key page and opens it through a replaceable opener, with a copyable
 * alert as the fallback. A tap runs openApiKeyHelp, which asks the storefront policy first and
 * then the opener, and reaches the alert only when the address is unusable or the opener answers
 * false. The opener is one process-wide function shared by all rows.
 */
#include "provider/widgets/api_key_help_row.h"

#include "core/storefront_policy.h"
#include "provider/widgets/provider_icons.h"
#include "provider/widgets/tinted_icon_view.h"
#include "ui/app_alert.h"
#include "ui/desktop_open.h"
#include "ui/ios_row.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

UrlOpener &urlOpener()
{
    static UrlOpener opener = [](QUrl url) { return openWithDesktop(std::move(url)); };
    return opener;
}

} // namespace

void setUrlOpener(UrlOpener opener)
{
    // Assigns through the reference to the function-local static, so rows that already exist use
    // the new opener on their next tap.
    urlOpener() = std::move(opener);
}

ApiKeyHelpRow::ApiKeyHelpRow(QString url, QString labelKey, bool enabled, QWidget *parent)
    : QWidget(parent), m_url(std::move(url)), m_row(new IosRow(labelKey, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
    m_row->setLeading(new TintedIconView(providerIcon(ProviderIcon::link), &IosColors::blue, 22));
    m_row->setSubtitle(shownAddress(m_url));
    m_row->setChevron(true);
    if (enabled) {
        m_row->setTapAction([this] { openApiKeyHelp(this, m_url); });
    }
}

QString ApiKeyHelpRow::shownAddress(const QString &url)
{
    QString shown = url;
    const qsizetype at = shown.indexOf(u"https://"_s);
    // 8 is the length of the searched prefix; an address without it is shown whole.
    if (at >= 0)
        shown.remove(at, 8);
    return shown;
}

QCoro::Task<> openApiKeyHelp(QWidget *context, QString url)
{
    // A blocked address ends here silently, without the alert.
    if (StorefrontPolicy::instance().blocks(url))
        co_return;
    // The page can be closed while the opener is awaited, so the guard decides whether the alert
    // still has a context.
    QPointer guard(context);
    const QUrl parsed(url, QUrl::StrictMode);
    // The scheme is checked as well because a bare host name parses as a valid relative URL.
    if (parsed.isValid() && !parsed.scheme().isEmpty()) {
        const bool opened = co_await urlOpener()(parsed);
        if (opened)
            co_return;
    }
    if (!guard)
        co_return;
    try {
        QList<AlertAction> actions;
        actions.append(AlertAction{u"i18n.copy_url"_s, QVariant(u"copy"_s), false});
        actions.append(okAlertAction());
        const QVariant choice = co_await showAppAlert(context, u"i18n.could_not_open_a_browser"_s, url,
                                                      actions);
        if (choice.toString() == u"copy"_s)
            QGuiApplication::clipboard()->setText(url);
    } catch (const std::exception &error) {
        qWarning("Key help alert failed: %s", error.what());
    }
}

} // namespace talvane
