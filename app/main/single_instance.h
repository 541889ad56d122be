#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace talvane {

/// Keeps one Talvane per data folder, as a desktop application is expected
/// to: the first start holds a lock file in the user's runtime folder and
/// answers "activate" on the session bus; a later start with the same data
/// folder asks it to show its window and ends, so that two processes never
/// write the same chats.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.talvane.Talvane")

public:
    /// The instance of the program that keeps its chats in `dataFolder`.
    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Takes the lock; false while another running start holds it. The
    /// system drops the lock when its holder ends, however it ends. Where no
    /// lock file can be made, the start goes on.
    [[nodiscard]] bool claim();
    /// Asks the start that holds the lock to show its window; true when it
    /// answered.
    [[nodiscard]] bool activateOther() const;
    /// From now on, a later start's request shows `window`. Registers on the
    /// session bus without waiting for its answer; without a bus, later
    /// starts still end, without showing this window.
    void serve(QWidget *window);

    /// The bus name of the instance of `dataFolder`.
    [[nodiscard]] static QString busName(const QString &dataFolder);

public Q_SLOTS:
    /// Shows the served window in front, restored when it was minimised.
    Q_SCRIPTABLE void activate();

private:
    QString m_busName;
    QString m_lockPath;
    int m_lockFile = -1;
    QPointer<QWidget> m_window;
};

} // namespace talvane
