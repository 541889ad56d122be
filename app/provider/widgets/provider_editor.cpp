/*
 * Edits a model service either as form fields or as one JSON text, both backed by the same
 * ProviderEditorState. User input goes to the state through the fields' signals, and the state's
 * signals lead to the refresh methods, which write its values back into the widgets. Choosing a
 * protocol, scanning a key, fetching models and saving are coroutines that check a QPointer after
 * waiting, since the page may have closed. Errors from switching modes, scanning, fetching and
 * saving end in the same alert.
 */
#include "provider/widgets/provider_editor.h"

#include "chat/widgets/model_picker.h"
#include "core/errors.h"
#include "core/platform.h"
#include "i18n/i18n.h"
#include "provider/api_key_pages.h"
#include "provider/provider_editor_state.h"
#include "provider/widgets/action_sheet.h"
#include "provider/widgets/api_key_help_section.h"
#include "provider/widgets/editor_field.h"
#include "provider/widgets/provider_icons.h"
#include "provider/widgets/provider_qr_scanner.h"
#include "provider/widgets/segmented_switch.h"
#include "provider/widgets/tinted_icon_view.h"
#include "ui/app_alert.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/plain_text_field.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// A failure as the page shows it: a format error's own message, else its text.
QString failureText(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const Error *>(&error))
        return ours->message();
    return QString::fromUtf8(error.what());
}

// The button has no parent yet; it gets an owner when addTrailing puts it into a field.
QWidget *bareButton(ProviderIcon icon, const QString &name, std::function<void()> action)
{
    auto *button = new IosNavButton(providerIcon(icon), std::move(action));
    button->setObjectName(name);
    return button;
}

} // namespace

ProviderEditor::ProviderEditor(std::optional<ProviderPreset> preset,
                               std::optional<ProviderConfig> config, QWidget *parent)
    : ScrollPage(parent), m_state(new ProviderEditorState(std::move(preset), std::move(config), this))
{
    setObjectName(u"provider-editor"_s);
    setAppBar(iosAppBar(m_state->editing() ? u"i18n.edit_service"_s : u"i18n.add_a_model_service"_s, {},
                        nullptr, backButton([this] { closePage(); })));

    auto *switchBox = new QWidget;
    auto *switchLayout = new QVBoxLayout(switchBox);
    switchLayout->setContentsMargins(16, 16, 16, 0);
    m_switch = new SegmentedSwitch(u"i18n.form"_s, u"JSON"_s);
    m_switch->setObjectName(u"mode-switch"_s);
    switchLayout->addWidget(m_switch);
    content()->addWidget(switchBox);
    connect(m_switch, &SegmentedSwitch::requested, this, &ProviderEditor::switchMode);

    // Both views are built before the refresh methods run, because those use the widgets without
    // null checks. The order of the calls also sets the order on the page.
    buildForm();
    buildJson();

    // The enabled value is provisional: refreshBusy at the end of the constructor sets it from the
    // state.
    m_keyHelp = new ApiKeyHelpSection(u"text"_s, textApiKeyUrlForEndpoint(m_state->keyHelpAddress()),
                                      true);
    m_keyHelp->setObjectName(u"key-help"_s);
    content()->addWidget(m_keyHelp);

    m_modelsRow = new IosRow(u"i18n.view_model_list"_s);
    m_modelsRow->setObjectName(u"view-models"_s);
    m_modelsRow->setLeading(new TintedIconView(providerIcon(ProviderIcon::list), &IosColors::blue, 22));
    m_modelsRow->setChevron(true);
    auto *models = new IosSection({m_modelsRow});
    models->setHeader(u"i18n.models_short"_s);
    models->setFooter(u"i18n.shows_the_local_cache_first"_s);
    content()->addWidget(models);

    m_saveButton = new IosPrimaryButton(u"i18n.save_and_connect"_s);
    m_saveButton->setObjectName(u"save"_s);
    setBottom(m_saveButton);

    connect(m_state, &ProviderEditorState::textsChanged, this, &ProviderEditor::refreshTexts);
    connect(m_state, &ProviderEditorState::jsonModeChanged, this, &ProviderEditor::refreshMode);
    connect(m_state, &ProviderEditorState::busyChanged, this, &ProviderEditor::refreshBusy);
    connect(m_state, &ProviderEditorState::keyHelpAddressChanged, this, &ProviderEditor::refreshKeyHelp);
    // refreshTexts leaves the protocol row out, so it follows its own signal; buildForm sets its
    // first subtitle.
    connect(m_state, &ProviderEditorState::protocolChanged, this,
            [this](ApiProtocol protocol) { m_protocolRow->setSubtitle(apiProtocolLabel(protocol)); });
    // The signals report later changes only, so the current state is applied once by hand.
    // refreshBusy also gives the save button and the models row their first actions.
    refreshTexts();
    refreshMode();
    refreshBusy();
}

QCoro::Task<std::optional<bool>> ProviderEditor::open(QWidget *context,
                                                      std::optional<ProviderPreset> preset,
                                                      std::optional<ProviderConfig> config)
{
    const QVariant result = co_await pushPage(context,
                                              new ProviderEditor(std::move(preset), std::move(config)));
    // Keeps a page closed without a value apart from a real answer: the invalid variant becomes
    // nullopt, while the closePage(true) in save arrives as true.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toBool();
}

// The fields are connected through textEdited, which reports typing but not setText, so
// refreshTexts can fill them without sending the values back to the state.
void ProviderEditor::buildForm()
{
    m_name = new EditorField(u"i18n.service_name"_s, u"i18n.for_example_my_openai"_s);
    m_name->setObjectName(u"name"_s);
    connect(m_name->edit(), &QLineEdit::textEdited, m_state, &ProviderEditorState::setName);

    m_protocolRow = new IosRow(u"i18n.api_protocol"_s);
    m_protocolRow->setObjectName(u"protocol"_s);
    m_protocolRow->setSubtitle(apiProtocolLabel(m_state->protocol()));
    m_protocolRow->setChevron(true);
    m_protocolRow->setTapAction([this] { chooseProtocol(); });

    m_baseUrl = new EditorField(u"i18n.api_base_url"_s, u"https://api.example.com/v1"_s);
    m_baseUrl->setObjectName(u"base-url"_s);
    connect(m_baseUrl->edit(), &QLineEdit::textEdited, m_state, &ProviderEditorState::setBaseUrl);

    m_model = new EditorField(u"i18n.default_model"_s, u"i18n.enter_model_id"_s);
    m_model->setObjectName(u"model"_s);
    connect(m_model->edit(), &QLineEdit::textEdited, m_state, &ProviderEditorState::setModel);

    // The last argument makes the field secret, so it starts obscured.
    m_key = new EditorField(
        u"API Key"_s, m_state->editing() ? u"i18n.leave_blank_to_keep_current"_s : u"i18n.paste_key"_s,
        true);
    m_key->setObjectName(u"api-key"_s);
    connect(m_key->edit(), &QLineEdit::textEdited, m_state, &ProviderEditorState::setKey);
    if (supportsQrScan)
        m_key->addTrailing(
            bareButton(ProviderIcon::qrCode, u"scan-key-button"_s, [this] { scanApiKey(); }));
    // Created without an action because the action captures the button itself to swap its icon.
    // The icon shows the present state: eyeOff while the key is hidden, eye while it is readable.
    auto *eye = new IosNavButton(providerIcon(ProviderIcon::eyeOff));
    eye->setObjectName(u"show-key"_s);
    eye->setAction([this, eye] {
        m_obscureKey = !m_obscureKey;
        m_key->setObscured(m_obscureKey);
        eye->setIcon(providerIcon(m_obscureKey ? ProviderIcon::eyeOff : ProviderIcon::eye));
    });
    m_key->addTrailing(eye);

    auto *section = new IosSection({m_name, m_protocolRow, m_baseUrl, m_model, m_key});
    section->setHeader(u"i18n.connection"_s);
    section->setFooter(u"i18n.enter_the_api_base_url"_s);
    // refreshMode shows either this section or the one in m_jsonView, so both are kept.
    m_form = section;
    content()->addWidget(section);
}

void ProviderEditor::buildJson()
{
    m_json = new PlainTextField;
    m_json->setObjectName(u"json"_s);
    m_json->setFrameShape(QFrame::NoFrame);
    // The font must be set before the height is computed, since the line spacing is taken from it.
    m_json->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_json->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // Long JSON lines scroll sideways instead of wrapping.
    m_json->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_json->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    const int lines = 14;
    // Fourteen lines, the document margin above and below, and 4 extra pixels. With a line spacing
    // of 18 and a margin of 4 that is 252 + 8 + 4 = 264.
    m_json->setFixedHeight(QFontMetrics(m_json->font()).lineSpacing() * lines
                           + int(m_json->document()->documentMargin() * 2) + 4);
    connect(m_json, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged fires for setPlainText as well as for typing, so text that already matches
        // the state, as after refreshTexts, is not sent back to it.
        if (m_json->toPlainText() != m_state->json())
            m_state->setJson(m_json->toPlainText());
    });
    auto *box = new QWidget;
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 6, 10, 6);
    boxLayout->addWidget(m_json);

    QList<QWidget *> rows{box};
    if (supportsQrScan) {
        auto *scan = new IosRow(u"i18n.scan_api_key"_s);
        scan->setObjectName(u"scan-key-row"_s);
        scan->setLeading(new TintedIconView(providerIcon(ProviderIcon::qrCode), &IosColors::blue, 22));
        scan->setTapAction([this] { scanApiKey(); });
        rows.append(scan);
    }
    auto *section = new IosSection(rows);
    section->setHeader(u"i18n.full_json_configuration"_s);
    section->setFooter(u"i18n.fields_name_protocol_baseurl_model"_s);
    m_jsonView = section;
    content()->addWidget(section);
}

void ProviderEditor::refreshTexts()
{
    m_name->edit()->setText(m_state->name());
    m_baseUrl->edit()->setText(m_state->baseUrl());
    m_model->edit()->setText(m_state->model());
    m_key->edit()->setText(m_state->key());
    // setPlainText resets the cursor and the undo history, so it is skipped when the editor
    // already shows the state's text, for example after the user's own edit.
    if (m_json->toPlainText() != m_state->json())
        m_json->setPlainText(m_state->json());
}

void ProviderEditor::refreshMode()
{
    m_switch->setIndex(m_state->jsonMode() ? 1 : 0);
    m_form->setVisible(!m_state->jsonMode());
    m_jsonView->setVisible(m_state->jsonMode());
}

// While the state is busy, saving and the model list lose their actions, so neither can be started
// again from this page. The help rows go inert through refreshKeyHelp.
void ProviderEditor::refreshBusy()
{
    const bool busy = m_state->busy();
    m_saveButton->setLabel(busy ? u"i18n.please_wait"_s : u"i18n.save_and_connect"_s);
    m_saveButton->setAction(busy ? std::function<void()>() : [this] { save(); });
    m_modelsRow->setTapAction(busy ? std::function<void()>() : [this] { fetchModels(); });
    refreshKeyHelp();
}

void ProviderEditor::refreshKeyHelp()
{
    // Called for address changes and for busy changes alike; setContent skips the rebuild when
    // neither value differs from what is shown.
    m_keyHelp->setContent(textApiKeyUrlForEndpoint(m_state->keyHelpAddress()), !m_state->busy());
}

// Index 1 is the JSON view and 0 the form. The state performs the switch, and refreshMode follows
// when it reports the new mode; if it throws instead, an alert gives the reason.
void ProviderEditor::switchMode(int index)
{
    try {
        m_state->switchMode(index == 1);
    } catch (const std::exception &error) {
        // Started without being awaited, since this slot is not a coroutine. showError takes its
        // message by value, so the text outlives this call.
        showError(failureText(error));
    }
}

QCoro::Task<> ProviderEditor::chooseProtocol()
{
    QPointer guard(this);
    QList<AlertAction> actions;
    // The wire id is the action's value and is mapped back to the enum after the choice; an id
    // with no matching protocol changes nothing.
    for (const ApiProtocol protocol : kApiProtocols)
        actions.append({apiProtocolLabel(protocol), apiProtocolWireId(protocol), false});
    const QVariant chosen = co_await showActionSheet(this, u"i18n.api_protocol"_s, actions);
    if (!guard || !chosen.isValid())
        co_return;
    if (const std::optional<ApiProtocol> protocol = apiProtocolFromWireId(chosen.toString()))
        m_state->setProtocol(*protocol);
}

QCoro::Task<> ProviderEditor::scanApiKey()
{
    if (!supportsQrScan)
        co_return;
    QPointer guard(this);
    const QVariant key = co_await ProviderQrScanner::open(this, ProviderQrScanMode::apiKey);
    // Only a string counts as a key. A scanner closed without a result gives an invalid variant,
    // which fails this test.
    if (!guard || key.typeId() != QMetaType::QString)
        co_return;
    // Declared outside the try because co_await is not allowed in a catch handler: the handler
    // stores the text and the alert follows it. fetchModels and save work the same way.
    QString failure;
    try {
        m_state->applyScannedKey(key.toString());
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!failure.isEmpty())
        co_await showError(failure);
}

// Opens the picker with the models the state offers and hands it a callback that fetches a fresh
// list using the offer's plan. A chosen model goes back to the state; closing the picker without a
// choice leaves the model as it was.
QCoro::Task<> ProviderEditor::fetchModels()
{
    QPointer guard(this);
    QString failure;
    try {
        const ModelListOffer offer = co_await m_state->openModelList();
        if (!guard)
            co_return;
        // The callback may run after the editor and its state are gone, so it holds the state
        // weakly and throws in that case instead of using a deleted object.
        QPointer<ProviderEditorState> state = m_state;
        // Named, not a temporary of the co_await expression: GCC 12 destroys
        // such closure temporaries twice.
        ModelPicker::Refresh refresh = [state, plan = offer.plan]() -> QCoro::Task<QStringList> {
            if (!state)
                throw StateError(T(u"i18n.the_service_returned_no_usable"_s));
            co_return co_await state->fetchFresh(plan);
        };
        const std::optional<QString> chosen = co_await ModelPicker::open(
            this, offer.models, std::move(refresh), offer.updatedAt);
        if (!guard || !chosen)
            co_return;
        m_state->applyChosenModel(*chosen);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // The failure may arrive after the page was closed, and then there is nothing left to show the
    // alert on.
    if (guard && !failure.isEmpty())
        co_await showError(failure);
}

QCoro::Task<> ProviderEditor::save()
{
    QPointer guard(this);
    QString failure;
    try {
        const std::optional<qint64> id = co_await m_state->save();
        // A missing id ends the attempt quietly with the page still open. The id is only tested
        // for presence; the caller of open learns just that the save succeeded.
        if (!guard || !id)
            co_return;
        closePage(true);
        co_return;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (guard)
        co_await showError(failure);
}

// The title is the same for each failure, so the message has to carry the details.
QCoro::Task<> ProviderEditor::showError(QString message)
{
    co_await showAppAlert(this, u"i18n.invalid_configuration"_s, message);
}

} // namespace talvane
