/*
 * Shows a live camera preview and closes the page with whatever result the scanner state reports.
 * One camera object serves both sides: its frames go straight to the view, while the state
 * receives a pointer to it when the page is built. An image file takes another path, in which its
 * decoded texts are handed to the state as a detection and failures go to the state's error
 * display. The camera starts on the first show event and is stopped in the destructor, and its
 * failures appear as text in the view.
 */
#include "provider/widgets/provider_qr_scanner.h"

#include "core/errors.h"
#include "core/platform.h"
#include "i18n/i18n.h"
#include "provider/provider_qr_scanner_state.h"
#include "provider/widgets/provider_icons.h"
#include "ui/app_alert.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace talvane {

/// The camera area: the latest frame scaled to cover it (black until one
/// comes), rounded corners, the 240 by 240 viewfinder and, when the camera
/// fails, its message in white.
class QrCameraView final : public QWidget
{
public:
    static constexpr int finderExtent = 240;

    explicit QrCameraView(QWidget *parent = nullptr) : QWidget(parent)
    {
        // The height of 280 leaves 20 above and below the finder. The page raises this minimum to
        // 320 for its own view.
        setMinimumHeight(finderExtent + 40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // Replaces the previous frame, so only the newest one is painted. A message that is set stays,
    // and only setMessage removes it.
    void setFrame(const QImage &frame)
    {
        m_frame = frame;
        update();
    }

    // Keeps the translation key, not the text; painting translates it. A non-empty key also drops
    // the last frame, so the message stands on plain black instead of a frozen picture, while an
    // empty key leaves the frame alone.
    void setMessage(const QString &key)
    {
        m_message = key;
        if (!key.isEmpty())
            m_frame = QImage();
        update();
    }

    [[nodiscard]] const QString &message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 16, 16);
        // The clip must be set before anything is drawn, because it rounds the corners of the
        // black ground and the frame alike.
        painter.setClipPath(shape);
        painter.fillRect(rect(), Qt::black);
        if (!m_frame.isNull()) {
            // Expanding keeps the proportions and lets one side overflow. A 640 by 480 frame in a
            // 300 by 360 view becomes 480 by 360 and starts at x = -90, so 90 is cut off on the
            // left and on the right.
            const QSize covered = m_frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(
                QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, m_frame);
        }
        // A message (no camera, say) takes the finder's place rather than
        // running across it.
        if (m_message.isEmpty()) {
            const QRectF finder((width() - finderExtent) / 2.0, (height() - finderExtent) / 2.0,
                                finderExtent, finderExtent);
            painter.setPen(QPen(Qt::white, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(finder, 18, 18);
        } else {
            QFont font = this->font();
            font.setPixelSize(15);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(rect().adjusted(32, 0, -32, 0), Qt::AlignCenter | Qt::TextWordWrap,
                             T(m_message));
        }
    }

private:
    QImage m_frame;
    QString m_message;
};

// Relies on m_camera being declared before m_state: members are initialised in that order, so the
// state gets a pointer to a camera that is already in place. The parameter may have been moved
// from by then, which is why the member is used from there on.
ProviderQrScanner::ProviderQrScanner(ProviderQrScanMode mode, std::unique_ptr<QrCamera> camera,
                                     QWidget *parent)
    : ScrollPage(parent), m_camera(camera ? std::move(camera) : openQrCamera()),
      m_state(new ProviderQrScannerState(mode, m_camera.get(), this)), m_view(new QrCameraView)
{
    setObjectName(u"qr-scanner"_s);
    auto *fromFile = new IosNavButton(providerIcon(ProviderIcon::image), [this] { chooseImageFile(); });
    fromFile->setObjectName(u"scan-image-file"_s);
    fromFile->setToolTip(T(u"i18n.scan_from_image"_s));
    setAppBar(iosAppBar(mode == ProviderQrScanMode::apiKey ? u"i18n.scan_key"_s : u"i18n.scan_service"_s,
                        {fromFile}, nullptr, backButton([this] { closePage(); })));

    const QString hint = isDesktopApp                         ? u"i18n.scanned_content_is_only_used"_s
                         : mode == ProviderQrScanMode::apiKey ? u"i18n.scan_a_qr_code_containing"_s
                                                              : u"i18n.scan_full_config_qr_hint"_s;
    auto *hintLabel = new IosLabel(hint, {14, QFont::Normal, &IosColors::secondary});
    hintLabel->setLines(IosLabel::Lines::wrap);
    hintLabel->setAlignment(Qt::AlignHCenter);
    content()->addWidget(padded(hintLabel, QMargins(20, 16, 20, 12)));

    auto *viewBox = new QWidget;
    auto *viewLayout = new QVBoxLayout(viewBox);
    viewLayout->setContentsMargins(16, 0, 16, 0);
    m_view->setObjectName(u"camera-view"_s);
    m_view->setMinimumHeight(320);
    viewLayout->addWidget(m_view);
    // With fillHeight the stretch of 1 gives the preview the spare height, while the two labels
    // keep what their text needs.
    content()->addWidget(viewBox, 1);
    fillHeight();

    auto *note = new IosLabel(mode == ProviderQrScanMode::apiKey ? u"i18n.check_the_scanned_key_before"_s
                                                                 : u"i18n.the_qr_code_must_contain"_s,
                              {13, QFont::Normal, &IosColors::secondary});
    note->setLines(IosLabel::Lines::wrap);
    note->setAlignment(Qt::AlignHCenter);
    content()->addWidget(padded(note, QMargins(20, 12, 20, 0)));

    // The state calls this to explain a refused code and can wait until the alert closes. The
    // answer is not used, so closing the alert in another way has the same effect as its button.
    m_state->setErrorPresenter([this](QString message) -> QCoro::Task<> {
        QList<AlertAction> actions;
        actions.append(AlertAction{u"i18n.scan_again"_s, QVariant(true), false});
        co_await showAppAlert(this, u"i18n.unable_to_import"_s, message, actions);
    });
    connect(m_state, &ProviderQrScannerState::finished, this,
            [this](const QVariant &result) { closePage(result); });
    connect(m_camera.get(), &QrCamera::frame, m_view, &QrCameraView::setFrame);
    connect(m_camera.get(), &QrCamera::failureChanged, this, &ProviderQrScanner::refreshCameraMessage);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_state,
            &ProviderQrScannerState::applicationStateChanged);
    // Reads the failure once by hand, since one that arose before the connection above would have
    // sent its signal to nobody.
    refreshCameraMessage();
}

// The body runs before the members and child objects are destroyed, so the camera stops while the
// view and the state still exist.
ProviderQrScanner::~ProviderQrScanner()
{
    if (m_camera)
        m_camera->stop();
}

QCoro::Task<QVariant> ProviderQrScanner::open(QWidget *context, ProviderQrScanMode mode)
{
    co_return co_await pushPage(context, new ProviderQrScanner(mode));
}

QString ProviderQrScanner::cameraMessage() const
{
    return m_view->message();
}

void ProviderQrScanner::refreshCameraMessage()
{
    switch (m_camera->failure()) {
    case QrCamera::Failure::none:
        m_view->setMessage(QString());
        break;
    case QrCamera::Failure::permissionDenied:
        m_view->setMessage(u"i18n.allow_camera_access_in_system"_s);
        break;
    case QrCamera::Failure::unavailable:
        m_view->setMessage(u"i18n.the_camera_is_unavailable_check"_s);
        break;
    }
}

void ProviderQrScanner::showEvent(QShowEvent *event)
{
    ScrollPage::showEvent(event);
    // A page can be shown more than once, for example after being hidden, but start is called only
    // the first time.
    if (!m_started) {
        m_started = true;
        m_camera->start();
    }
}

// Does nothing while the state is still handling an earlier code. The page may be closed while the
// file is decoded, so the guard is checked before members are touched again.
QCoro::Task<> ProviderQrScanner::scanImageFile(QString path)
{
    if (m_state->handling())
        co_return;
    QPointer guard(this);
    // Holds the text until after the try block, because C++ does not allow co_await inside a catch
    // handler.
    QString failure;
    try {
        const QStringList texts = co_await decodeQrImageFile(path);
        if (!guard)
            co_return;
        // Texts of nothing but white space count as no code: a result of "" and "  " leads to the
        // message that none was found.
        const bool found = std::any_of(texts.cbegin(), texts.cend(),
                                       [](const QString &text) { return !text.trimmed().isEmpty(); });
        if (found) {
            // This await is still inside the try block, so a FormatError that comes out of
            // onDetect is shown in the same way as one from decoding.
            co_await m_state->onDetect(texts);
            co_return;
        }
        failure = T(u"i18n.qr_image_no_code"_s);
    } catch (const FormatError &error) {
        failure = error.message();
    }
    if (guard)
        co_await m_state->showError(failure);
}

QCoro::Task<> ProviderQrScanner::chooseImageFile()
{
    QPointer guard(this);
    // The dialog is a child of the page and goes with it, hence a guarded pointer for each.
    // Opening it does not block; the coroutine resumes when the finished signal arrives.
    QPointer<QFileDialog> dialog = new QFileDialog(this, T(u"i18n.scan_from_image"_s));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(T(u"i18n.image_files"_s) + u" (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"_s);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    if (!guard || !dialog)
        co_return;
    const QStringList files = dialog->selectedFiles();
    // Runs for a cancelled dialog too, since it would otherwise stay a hidden child until the page
    // is destroyed. The chosen paths have already been copied out.
    dialog->deleteLater();
    if (result == QDialog::Accepted && !files.isEmpty())
        co_await scanImageFile(files.first());
}

} // namespace talvane
