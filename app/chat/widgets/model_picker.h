#pragma once

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLineEdit;
class QTimer;

namespace talvane {

class IosLabel;
class IosNavButton;
class ModelCatalog;

/// The page on which the user chooses one model id from a fetched list: a
/// search field, the time the list was fetched, a refresh action and the list
/// as a ModelCatalog (searched, or folded into vendor groups). Choosing an id
/// closes the page with it; the back button closes it without one.
///
/// A refresh asks `onRefresh` for a new list; an empty list counts as the
/// failure "i18n.the_service_returned_no_usable". After a successful refresh
/// the new list is shown with the current time, after a failed one the old
/// list stays and the failure's text is shown. GUI thread only.
class ModelPicker final : public QWidget
{
    Q_OBJECT

public:
    using Refresh = std::function<QCoro::Task<QStringList>()>;

    ModelPicker(QStringList models, Refresh onRefresh, std::optional<QDateTime> updatedAt,
                QWidget *parent = nullptr);

    /// Pushes the picker in the navigator that holds `context` and completes
    /// with the chosen id, or none.
    static QCoro::Task<std::optional<QString>> open(QWidget *context, QStringList models,
                                                    Refresh onRefresh,
                                                    std::optional<QDateTime> updatedAt);

    [[nodiscard]] const QStringList &models() const { return m_models; }
    [[nodiscard]] const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }
    [[nodiscard]] const QString &refreshError() const { return m_error; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] ModelCatalog *catalog() const { return m_catalog; }

    QCoro::Task<> refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void choose(const QString &model);

    QStringList m_models;
    Refresh m_onRefresh;
    std::optional<QDateTime> m_updatedAt;
    QString m_error;
    bool m_refreshing = false;
    QLineEdit *m_search;
    IosNavButton *m_refreshButton;
    /// Turns the refresh button's activity indicator while a refresh runs.
    QTimer *m_spinner;
    int m_spinnerPhase = 0;
    IosLabel *m_updated;
    IosLabel *m_errorLine;
    ModelCatalog *m_catalog;
};

} // namespace talvane
