#include "core/keychain_secret_store.h"

#include "await_task.h"
#include "core/keychain_access_exception.h"
#include "i18n/i18n.h"
#include "test_main.h"

#include <QDirIterator>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

QStringList &loggedMessages()
{
    static QStringList messages;
    return messages;
}

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    loggedMessages().append(message);
}

} // namespace

/// The keyring cannot be reached (no session bus, so no Secret Service): every
/// operation fails with the keyring error, none reports success or absence, and
/// no plaintext fallback is written.
class KeychainUnavailableTest : public QObject
{
    Q_OBJECT

private:
    KeychainSecretStore m_store{u"talvane-test-unreachable"_s};

private Q_SLOTS:
    void initTestCase()
    {
        // Before the first D-Bus use of the process, so that libsecret and
        // QtKeychain only ever see this address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvane-test-bus");
        qInstallMessageHandler(recordMessage);
    }

    // The failures were logged, and no log line carries the secret.
    void cleanupTestCase()
    {
        qInstallMessageHandler(nullptr);
        QVERIFY(!loggedMessages().isEmpty());
        for (const QString &message : loggedMessages())
            QVERIFY2(!message.contains(u"sk-test-123"_s), qPrintable(message));
    }

    // Each operation throws KeychainAccessException with the keyring text.
    void everyOperationFails_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("read") << 0;
        QTest::newRow("write") << 1;
        QTest::newRow("remove") << 2;
        QTest::newRow("removeAll") << 3;
    }
    void everyOperationFails()
    {
        QFETCH(int, operation);
        try {
            switch (operation) {
            case 0:
                (void)test::await(m_store.read(u"provider_1"_s));
                break;
            case 1:
                test::await(m_store.write(u"provider_1"_s, u"sk-test-123"_s));
                break;
            case 2:
                test::await(m_store.remove(u"provider_1"_s));
                break;
            default:
                test::await(m_store.removeAll());
                break;
            }
            QFAIL("an unreachable keyring must fail the operation");
        } catch (const KeychainAccessException &error) {
            QCOMPARE(error.message(), T(QString::fromLatin1(KeychainAccessException::key)));
            QVERIFY(!error.message().contains(u"sk-test-123"_s));
        }
    }

    // The failed write left no plaintext copy of the secret in any settings file.
    void noPlaintextFallback()
    {
        const QStringList roots{
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + u"/.config"_s)};
        for (const QString &root : roots) {
            QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(!file.readAll().contains("sk-test-123"), qPrintable(file.fileName()));
            }
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(KeychainUnavailableTest)
#include "keychain_unavailable_test.moc"
