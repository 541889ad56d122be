/*
 * Runs the scanner page as a user would meet it, pushed onto a navigator in a real window, and
 * feeds it image files instead of camera pictures. open() builds the window, pushes the page and
 * starts a coroutine that waits for the page to close and keeps its result. The tests then call
 * scanImageFile and look at that result, the alert on screen and the provider store. As window,
 * navigator and coroutine are members, cleanup() takes them down between tests and table rows.
 */
#include "provider/widgets/provider_qr_scanner.h"

#include "core/json.h"
#include "i18n/i18n.h"
#include "provider/provider_qr_scanner_state.h"
#include "ui/app_alert.h"
#include "ui/app_navigator.h"
#include "ui/desktop_detail_frame.h"
#include "ui/ios_label.h"
#include "ui/modal_overlay.h"

#include "../provider_fixture.h"
#include "qr_images.h"
#include "test_main.h"

#include <QAbstractButton>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A camera that is there and never sees anything.
class IdleCamera final : public QrCamera
{
public:
    void start() override { active = true; }
    void stop() override { active = false; }
    [[nodiscard]] bool isActive() const override { return active; }
    [[nodiscard]] bool isInitialised() const override { return true; }
    [[nodiscard]] Failure failure() const override { return Failure::none; }
    bool active = false;
};

} // namespace

class ScannerPageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    AppNavigator *m_navigator = nullptr;
    QVariant m_result;
    bool m_closed = false;
    // Holds the coroutine that waits for the pushed page, so its task object lives on after open()
    // returns.
    QCoro::Task<> m_running;

    ProviderQrScanner *open(ProviderQrScanMode mode)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 900);
        m_navigator = new AppNavigator(new QWidget, m_window.get());
        m_navigator->resize(m_window->size());
        ModalOverlay::markLayerHost(m_window.get());
        m_window->show();
        // Reset for each page, since QTest runs all the tests and rows on the same object.
        m_closed = false;
        auto *page = new ProviderQrScanner(mode, std::make_unique<IdleCamera>());
        // The lambda captures nothing and takes its values as parameters on purpose. Parameters
        // are copied into the coroutine frame, whereas captures would vanish with this temporary
        // lambda while the coroutine still waits for the page.
        m_running = [](ScannerPageTest *self, QWidget *page) -> QCoro::Task<> {
            self->m_result = co_await self->m_navigator->push(appPageRoute(page));
            self->m_closed = true;
        }(this, page);
        return page;
    }

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }
    void cleanup()
    {
        // The navigator goes while its window still exists, and events are processed before the
        // window follows, so that work queued by the teardown can still run.
        delete m_navigator;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        m_window.reset();
    }

    // A configuration code read from an image file imports the provider and closes the page with true.
    void configFromImageFile()
    {
        ProviderFixture f;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.png"_s);
        const Json config = {{"name", "From file"},
                             {"protocol", "anthropic_messages"},
                             {"baseUrl", "https://api.anthropic.com/v1"},
                             {"model", "c"},
                             {"apiKey", "sk-f"}};
        QVERIFY(qrImage(QString::fromStdString(config.dump())).save(path));
        ProviderQrScanner *page = open(ProviderQrScanMode::config);
        // The idle camera reports no failure, so the page has nothing to tell the user about it.
        QCOMPARE(page->cameraMessage(), QString());
        await(page->scanImageFile(path));
        // The page's result arrives through the coroutine in open(), so the test polls for it
        // instead of expecting it as soon as the scan returns.
        QTRY_VERIFY(m_closed);
        QCOMPARE(m_result, QVariant(true));
        QCOMPARE(f.store->providers().size(), 1);
        QCOMPARE(f.store->providers().first().protocol, ApiProtocol::anthropic);
    }

    // A file that is no image, or an image without a code, is explained and nothing is saved.
    void unusableFiles_data()
    {
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("message");
        QTest::newRow("not an image") << false << u"i18n.qr_image_unreadable"_s;
        QTest::newRow("no code in it") << true << u"i18n.qr_image_no_code"_s;
    }
    void unusableFiles()
    {
        QFETCH(bool, image);
        QFETCH(QString, message);
        ProviderFixture f;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"file.png"_s);
        if (image) {
            QImage blank(200, 200, QImage::Format_RGB32);
            blank.fill(Qt::white);
            QVERIFY(blank.save(path));
        } else {
            // The file object lives only in this branch; leaving it closes the file and writes out
            // its buffer before the page reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("plain text");
        }
        ProviderQrScanner *page = open(ProviderQrScanMode::apiKey);
        // The scan does not end until its alert is dismissed, so the task is kept and awaited only
        // after the button click below.
        auto scanning = page->scanImageFile(path);
        QTRY_VERIFY(m_window->findChild<IosAlert *>());
        const QList<IosLabel *> texts = m_window->findChild<IosAlert *>()->findChildren<IosLabel *>();
        QCOMPARE(texts.last()->text(), T(message));
        QVERIFY(page->state()->handling());
        static_cast<QAbstractButton *>(m_window->findChild<IosAlert *>()->buttons().first())->click();
        await(std::move(scanning));
        // With the alert gone the page accepts codes again and stays open, so the user can try
        // another file.
        QVERIFY(!page->state()->handling());
        QVERIFY(!m_closed);
        QVERIFY(f.store->providers().isEmpty());
    }
};

TALVANE_TEST_MAIN(ScannerPageTest)
#include "scanner_page_test.moc"
