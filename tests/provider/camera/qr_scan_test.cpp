/*
 * Follows QR codes from a picture to a saved provider or a returned API key, with no real camera.
 * Images are drawn by the helpers in qr_images.h, decoded by decodeQrCodes and passed to
 * ProviderQrScannerState::onDetect. The Scanner helper joins that state to a fake camera, records
 * the alerts and can hold an alert open, so a test can look at the state in the middle of a
 * refusal. The results show up in the finished signal, the camera's start and stop counts, and the
 * provider store and key storage of the fixture.
 */
#include "provider/provider_qr_scanner_state.h"
#include "provider/qr_camera.h"

#include "core/completion.h"
#include "core/errors.h"
#include "core/json.h"
#include "i18n/i18n.h"

#include "../provider_fixture.h"
#include "qr_images.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Data functions call this while they build their rows, so the messages must be loaded by then;
// initTestCase sees to that, as QTest runs it first.
QString text(const char *key)
{
    return T(QString::fromLatin1(key));
}

/// A camera driven by the test: counts starts and stops.
class FakeCamera final : public QrCamera
{
public:
    void start() override
    {
        ++starts;
        active = true;
    }
    void stop() override
    {
        ++stops;
        active = false;
    }
    [[nodiscard]] bool isActive() const override { return active; }
    [[nodiscard]] bool isInitialised() const override { return true; }
    [[nodiscard]] Failure failure() const override { return failed; }

    int starts = 0;
    int stops = 0;
    // The camera begins as running, so an accepted code shows up as one stop, and a start is
    // counted only when scanning begins again.
    bool active = true;
    Failure failed = Failure::none;
};

/// The scanner state over a fake camera, with the alerts it shows recorded and
/// closed when the test says so.
struct Scanner
{
    // The camera is declared before the state because the state is given its address; members are
    // destroyed in reverse order, so the camera also outlives the state.
    FakeCamera camera;
    ProviderQrScannerState state;
    QStringList alerts;
    Completion<bool> alertClosed;
    // When false, the error presenter waits on alertClosed, which keeps the detection unfinished
    // until the test completes it.
    bool closeAlertsAtOnce = true;
    Qt::ApplicationState appState = Qt::ApplicationActive;
    QSignalSpy finished{&state, &ProviderQrScannerState::finished};

    explicit Scanner(ProviderQrScanMode mode) : state(mode, &camera)
    {
        state.setApplicationStateReader([this] { return appState; });
        state.setErrorPresenter([this](QString message) -> QCoro::Task<> {
            alerts.append(message);
            if (!closeAlertsAtOnce)
                co_await alertClosed;
        });
    }

    // Both steps are awaited in turn, so on return the detection is over, including any alert.
    // With closeAlertsAtOnce off, a refused code would block here.
    void detect(const QImage &image) { await(state.onDetect(await(decodeQrCodes(image)))); }
};

// Builds the JSON of a provider configuration. A null apiKey leaves the field out altogether,
// while an empty but non-null string would still write it, so pass QString() to get a
// configuration without a key.
QString configJson(const QString &apiKey, const QString &baseUrl = u"https://api.example.com/v1"_s)
{
    Json object = Json::object();
    object["name"] = "Scanned 服务";
    object["protocol"] = "openai_chat";
    object["baseUrl"] = jsonString(baseUrl);
    object["model"] = "m";
    if (!apiKey.isNull())
        object["apiKey"] = jsonString(apiKey);
    return QString::fromStdString(object.dump());
}

} // namespace

class QrScanTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Generated codes decode to their exact text, from images and from image files.
    void decodeImages()
    {
        const QString payload = configJson(u"sk-ü"_s);
        QCOMPARE(await(decodeQrCodes(qrImage(payload))), QStringList{payload});
        // Only the number of codes is checked, so the test does not depend on the order in which
        // the decoder finds them.
        QCOMPARE(await(decodeQrCodes(twoQrImages(u"left"_s, u"right"_s))).size(), 2);
        QImage blank(300, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QCOMPARE(await(decodeQrCodes(blank)), QStringList());

        QTemporaryDir dir;
        const QString png = dir.filePath(u"code.png"_s);
        QVERIFY(qrImage(u"sk-file"_s).save(png));
        QCOMPARE(await(decodeQrImageFile(png)), QStringList{u"sk-file"_s});
        // The name ends in .png while the content is text, so the refusal must come from reading
        // the data and not from the file name.
        const QString notImage = dir.filePath(u"note.png"_s);
        QFile file(notImage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is no image");
        file.close();
        try {
            await(decodeQrImageFile(notImage));
            QFAIL("a text file decoded as an image");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), text("i18n.qr_image_unreadable"));
        }
    }

    // A configuration code adds a provider with its key each time it is scanned.
    void configImports()
    {
        ProviderFixture f;
        for (int round = 1; round <= 2; ++round) {
            Scanner scanner(ProviderQrScanMode::config);
            // The spaces around the key are deliberate: the stored secret below has to be "sk-qr"
            // without them.
            scanner.detect(qrImage(configJson(u" sk-qr "_s)));
            QCOMPARE(scanner.finished.size(), 1);
            QCOMPARE(scanner.finished.first().first(), QVariant(true));
            QCOMPARE(scanner.camera.stops, 1);
            QVERIFY(scanner.alerts.isEmpty());
            const QList<ProviderConfig> providers = f.store->providers();
            // The second round scans the same configuration and must give two providers, so equal
            // content does not replace an earlier entry.
            QCOMPARE(providers.size(), round);
            QCOMPARE(providers.first().name, u"Scanned 服务"_s);
            // The key is filed under "provider_" and the provider's id, so a provider with id 7
            // would have its key at "provider_7".
            QCOMPARE(f.secrets->entries().value(u"provider_"_s + QString::number(providers.first().id)),
                     u"sk-qr"_s);
        }
    }

    // Refused codes are explained, nothing is saved and scanning starts again.
    void refusedCodes_data()
    {
        // The mode travels as an int, which spares the enum a metatype; refusedCodes() casts it
        // back.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("message");
        const int config = int(ProviderQrScanMode::config);
        const int apiKey = int(ProviderQrScanMode::apiKey);
        QTest::newRow("config without key")
            << config << configJson(QString()) << false << text("i18n.the_qr_code_is_missing");
        QTest::newRow("config not json")
            << config << u"hello"_s << false << F(u"i18n.import_json_invalid"_s, {1});
        QTest::newRow("config array")
            << config << u"[1,2]"_s << false << text("i18n.the_configuration_must");
        QTest::newRow("config http") << config << configJson(u"k"_s, u"http://example.com"_s) << false
                                     << text("i18n.the_api_url_must_use");
        // JSON writes the control character as an escape, so the payload itself is plain text and
        // the character appears only after parsing.
        QTest::newRow("config key with control character")
            << config << configJson(u"a\u0007b"_s) << false << text("i18n.api_key_control_characters");
        // The configuration is valid here and the failure comes from the locked key storage, so
        // the empty provider list shows that a provider is not kept without its key.
        QTest::newRow("keychain refuses")
            << config << configJson(u"k"_s) << true << text("i18n.import_failed_try_again");
        QTest::newRow("key that is a configuration")
            << apiKey << configJson(u"k"_s) << false << text("i18n.scan_api_key_qr_hint");
        QTest::newRow("key with control character")
            << apiKey << u"sk\u0001x"_s << false << text("i18n.the_qr_code_has");
    }
    void refusedCodes()
    {
        QFETCH(int, mode);
        QFETCH(QString, payload);
        QFETCH(bool, locked);
        QFETCH(QString, message);
        ProviderFixture f;
        // The lock has to be set before detect(), because the import runs to its end inside that
        // call.
        f.secrets->setLocked(locked);
        Scanner scanner{ProviderQrScanMode(mode)};
        scanner.detect(qrImage(payload));
        QCOMPARE(scanner.alerts, QStringList{message});
        QCOMPARE(scanner.finished.size(), 0);
        QVERIFY(!scanner.state.handling());
        // The one start is the camera being switched on again after the alert has closed.
        QCOMPARE(scanner.camera.starts, 1);
        QCOMPARE(f.store->providers().size(), 0);
    }

    // Key mode: blank codes are skipped silently, the first non-blank code wins and is trimmed.
    void keyCodes()
    {
        Scanner scanner(ProviderQrScanMode::apiKey);
        await(scanner.state.onDetect({u"   "_s, QString()}));
        QVERIFY(scanner.alerts.isEmpty());
        QVERIFY(!scanner.state.handling());
        // Blank codes do not even pause the camera, so the user sees no interruption.
        QCOMPARE(scanner.camera.stops, 0);
        // The first entry is blank and skipped, "  sk-1  " is trimmed to "sk-1" and ends the scan,
        // and "sk-2" is never used.
        await(scanner.state.onDetect({u" "_s, u"  sk-1  "_s, u"sk-2"_s}));
        QCOMPARE(scanner.finished.size(), 1);
        QCOMPARE(scanner.finished.first().first(), QVariant(u"sk-1"_s));

        Scanner fromImage(ProviderQrScanMode::apiKey);
        fromImage.detect(twoQrImages(u"sk-left"_s, u"sk-right"_s));
        QCOMPARE(fromImage.finished.size(), 1);
    }

    // One code at a time: while a refusal is shown, further detections are dropped.
    void oneCodeAtATime()
    {
        ProviderFixture f;
        Scanner scanner(ProviderQrScanMode::config);
        scanner.closeAlertsAtOnce = false;
        // The task is kept, not awaited: it is suspended at the open alert, and awaiting it here
        // would never return.
        auto first = scanner.state.onDetect({u"bad"_s});
        QVERIFY(scanner.state.handling());
        // This valid configuration would add a provider if it were handled, so the empty list
        // below proves it was dropped.
        await(scanner.state.onDetect({configJson(u"k"_s)}));
        QCOMPARE(f.store->providers().size(), 0);
        // The application went inactive meanwhile: closing the alert leaves the camera off.
        scanner.appState = Qt::ApplicationInactive;
        // The state learns of the change through this call and also asks the reader set in
        // Scanner, so a test has to change appState along with it.
        scanner.state.applicationStateChanged(Qt::ApplicationInactive);
        scanner.alertClosed.complete(true);
        await(std::move(first));
        QVERIFY(!scanner.state.handling());
        QCOMPARE(scanner.camera.starts, 0);
        scanner.appState = Qt::ApplicationActive;
        scanner.state.applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(scanner.camera.starts, 1);
        // The same code that was dropped earlier is accepted now, so dropping it left nothing
        // behind that blocks a later scan.
        await(scanner.state.onDetect({configJson(u"k"_s)}));
        QCOMPARE(f.store->providers().size(), 1);
    }

    // A refused camera is never started by lifecycle changes.
    void deniedCameraStaysOff()
    {
        Scanner scanner(ProviderQrScanMode::apiKey);
        // The fake still reports itself active, so the zero stops below show that the failure
        // alone keeps lifecycle changes away from the camera.
        scanner.camera.failed = QrCamera::Failure::permissionDenied;
        scanner.state.applicationStateChanged(Qt::ApplicationActive);
        scanner.state.applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(scanner.camera.starts, 0);
        QCOMPARE(scanner.camera.stops, 0);
    }
};

TALVANE_TEST_GUILESS_MAIN(QrScanTest)
#include "qr_scan_test.moc"
