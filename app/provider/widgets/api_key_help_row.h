#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

namespace talvane {

class IosRow;

/// One link row of the API-key help: a link icon in the accent, the looked-up
/// `labelKey`, the address without its first "https://" as subtitle and a
/// chevron. While enabled a tap opens the address in the browser
/// (`openApiKeyHelp`); otherwise the row is inert.
class ApiKeyHelpRow final : public QWidget
{
    Q_OBJECT

public:
    ApiKeyHelpRow(QString url, QString labelKey, bool enabled, QWidget *parent = nullptr);

    [[nodiscard]] const QString &url() const { return m_url; }
    [[nodiscard]] IosRow *row() const { return m_row; }

    /// The subtitle shown for `url`.
    [[nodiscard]] static QString shownAddress(const QString &url);

private:
    QString m_url;
    IosRow *m_row;
};

/// Opens `url` in the external browser. When that fails and `context` still
/// exists, an alert "i18n.could_not_open_a_browser" shows the address with
/// "i18n.copy_url" (puts it on the clipboard) and "i18n.ok". Never throws.
QCoro::Task<> openApiKeyHelp(QWidget *context, QString url);

/// What opens addresses, answering whether it did; `openWithDesktop` unless
/// replaced (tests).
using UrlOpener = std::function<QCoro::Task<bool>(QUrl)>;
void setUrlOpener(UrlOpener opener);

} // namespace talvane
