/*
 * Drives the provider editor's state object without widgets. Each case sets up a fixture first,
 * because that resets the application's one store, which the state uses without being handed it. A
 * state is then built from a preset, from a saved provider or from neither, changed through its
 * form or its JSON view, and asked to list models or to save. Outcomes are read from the state's
 * getters, from the store and its keys, and from the requests the loopback server recorded.
 * Expected failures are compared by their translated text, so the language has to be loaded before
 * the first case.
 */
#include "provider/provider_editor_state.h"

#include "api/api_exception.h"
#include "core/errors.h"
#include "core/keychain_access_exception.h"
#include "core/provider_presets.h"
#include "i18n/i18n.h"

#include "provider_fixture.h"
#include "test_main.h"

// QTest keeps the values of a data column in QVariant, which needs the enum registered as a
// metatype. The macro specialises a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(talvane::ApiProtocol)

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Expected texts come from the same translations as the messages under test, so rewording a
// translation does not break a case, while picking another key does.
QString text(const char *key)
{
    return T(QString::fromLatin1(key));
}

/// The message of the failure `work` throws, "" when it throws none.
template<typename Work>
QString failure(Work &&work)
{
    // Only Error and its subclasses become a message. Anything else passes through and fails the
    // running test.
    try {
        work();
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

// Inside this template T names the type parameter and hides the translation function T, so a key
// cannot be translated here.
template<typename T>
QString taskFailure(QCoro::Task<T> task)
{
    // QCoro::Task can be moved but not copied, so it is handed on with std::move and is used up by
    // this call.
    return failure([&] { await(std::move(task)); });
}

} // namespace

class ProviderEditorStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this slot once, before the others. A fixed language keeps the compared messages
    // independent of the machine's locale.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // The JSON view is written member by member in its fixed order, a saved key never in it.
    void jsonFromForm()
    {
        ProviderFixture f;
        // The preset fills in more than the name: the JSON expected below holds a protocol and a
        // model that no setter here has touched.
        ProviderEditorState fromPreset(providerPresetById(u"glm"_s), std::nullopt);
        QCOMPARE(fromPreset.name(), text("i18n.glm_zhipu"));
        fromPreset.setKey(u"  sk-1  "_s);
        fromPreset.setBaseUrl(u" https://open.bigmodel.cn/api/paas/v4/ "_s);
        fromPreset.switchMode(true);
        QVERIFY(fromPreset.jsonMode());
        // The blanks around the key and the address are gone, but the slash at the end of the
        // address is still there. Writing the view trims; dropping slashes happens when JSON is
        // read back or the provider is saved.
        QCOMPARE(fromPreset.json(), u"{\n  \"name\": \""_s + text("i18n.glm_zhipu")
                                        + u"\",\n  \"protocol\": \"openai_chat\",\n"
                                          u"  \"baseUrl\": \"https://open.bigmodel.cn/api/paas/v4/\",\n"
                                          u"  \"model\": \"glm-4.5\",\n  \"apiKey\": \"sk-1\",\n"
                                          u"  \"presetId\": \"glm\"\n}"_s);

        // This provider has no preset, so the expected text ends at the key and has no presetId
        // member. The stored key shows as an empty string rather than being left out, so there is
        // a place to type a new one.
        const ProviderConfig saved = f.saveProvider();
        ProviderEditorState editing(std::nullopt, saved);
        editing.setProtocol(ApiProtocol::anthropic);
        editing.switchMode(true);
        QCOMPARE(
            editing.json(),
            u"{\n  \"name\": \"Local\",\n  \"protocol\": \"anthropic_messages\",\n  \"baseUrl\": \""_s
                + f.baseUrl() + u"\",\n  \"model\": \"m1\",\n  \"apiKey\": \"\"\n}"_s);
        // Back to the form: the key stays empty, so saving keeps the stored key.
        editing.switchMode(false);
        QCOMPARE(editing.key(), QString());
        QCOMPARE(editing.protocol(), ApiProtocol::anthropic);
        QVERIFY(await(editing.save()).has_value());
        // Keys live in the secret store under "provider_" followed by the provider's id, apart
        // from the rest of the configuration.
        QCOMPARE(f.secrets->entries().value(u"provider_"_s + QString::number(saved.id)), u"sk-saved"_s);
    }

    // JSON read into the form: every member lands in its field, normalised; the form writes it back alike.
    void jsonToFormRoundTrip_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("key");
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QString>("presetId");
        QTest::newRow("all members")
            << u"{\"name\":\" A \",\"protocol\":\"anthropic_messages\",\"baseUrl\":\"https://h/v1//\","
               "\"model\":\" m \",\"apiKey\":\" k \",\"presetId\":\"claude\"}"_s
            << u"A"_s << u"https://h/v1"_s << u"m"_s << u"k"_s << ApiProtocol::anthropic << u"claude"_s;
        // Neither the unknown id nor the extra member is an error. The missing apiKey reads as an
        // empty key, and the preset stays the one the editor was opened with.
        QTest::newRow("unknown preset id keeps the editor's")
            << u"{\"name\":\"A\",\"protocol\":\"openai_chat\","
               "\"baseUrl\":\"https://h\",\"model\":\"m\","
               "\"presetId\":\"nope\",\"extra\":1}"_s
            << u"A"_s << u"https://h"_s << u"m"_s << QString() << ApiProtocol::openAi << u"qwen"_s;
    }
    void jsonToFormRoundTrip()
    {
        QFETCH(QString, json);
        ProviderFixture f;
        // Starting from the qwen preset gives the fields values that differ from the rows, so a
        // member that failed to reach its field would show up as a leftover of the preset.
        ProviderEditorState state(providerPresetById(u"qwen"_s), std::nullopt);
        state.switchMode(true);
        state.setJson(json);
        state.switchMode(false);
        QFETCH(QString, name);
        QFETCH(QString, baseUrl);
        QFETCH(QString, model);
        QFETCH(QString, key);
        QFETCH(ApiProtocol, protocol);
        QFETCH(QString, presetId);
        QCOMPARE(state.name(), name);
        QCOMPARE(state.baseUrl(), baseUrl);
        QCOMPARE(state.model(), model);
        QCOMPARE(state.key(), key);
        QCOMPARE(state.protocol(), protocol);
        QCOMPARE(state.presetId().value_or(QString()), presetId);
        // Going back writes the JSON from the normalised fields, and jsonValue() parses that text
        // again. Comparing with the same columns shows that a second pass changes nothing more.
        state.switchMode(true);
        const ProviderImport again = state.jsonValue();
        QCOMPARE(again.config.name, name);
        QCOMPARE(again.config.baseUrl, baseUrl);
        QCOMPARE(again.config.model, model);
        QCOMPARE(again.apiKey, key);
        QCOMPARE(again.config.protocol, protocol);
        QCOMPARE(again.config.presetId.value_or(QString()), presetId);
    }

    // Bad JSON is refused with its message; the JSON view and its text stay.
    void badJsonStaysInJsonView_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("message");
        // The members shared by the rows about addresses and keys. The address is left out so that
        // these rows can add their own, and the single flaw of a row is then what decides its
        // message.
        const QString valid = u"\"name\":\"A\",\"model\":\"m\",\"protocol\":\"openai_chat\""_s;
        // The text is 8 characters long and breaks off there; the message carries 9, one past its
        // end.
        QTest::newRow("malformed") << u"{\"name\":"_s << F(u"i18n.import_json_invalid"_s, {9});
        QTest::newRow("not an object") << u"[1]"_s << text("i18n.the_configuration_must");
        QTest::newRow("unknown protocol")
            << u"{\"name\":\"A\",\"model\":\"m\",\"protocol\":\"x\",\"baseUrl\":\"https://h\"}"_s
            << text("i18n.unsupported_protocol");
        QTest::newRow("missing name")
            << u"{\"model\":\"m\",\"protocol\":\"openai_chat\",\"baseUrl\":\"https://h\"}"_s
            << text("i18n.service_name_and_model_cannot");
        // The host matters here: the fixture's own address is plain http too, but on the loopback
        // interface, and saving it works in the other cases.
        QTest::newRow("plain http") << u"{"_s + valid + u",\"baseUrl\":\"http://example.com\"}"_s
                                    << text("i18n.the_api_url_must_use");
        QTest::newRow("query") << u"{"_s + valid + u",\"baseUrl\":\"https://h/v1?x=1\"}"_s
                               << text("i18n.enter_a_valid_api_base");
        // The doubled backslash puts a JSON escape in the text, not a raw control character. The
        // JSON itself is therefore valid, and the character appears only once the value has been
        // decoded, so the check has to run on the decoded address.
        QTest::newRow("control character in address")
            << u"{"_s + valid + u",\"baseUrl\":\"https://h/v\\u00071\"}"_s
            << text("i18n.api_base_control_characters");
        QTest::newRow("control character in key")
            << u"{"_s + valid + u",\"baseUrl\":\"https://h\",\"apiKey\":\"a\\tb\"}"_s
            << text("i18n.api_key_control_characters");
        // A member of the wrong type gets another message than a missing one; compare the row
        // without a name.
        QTest::newRow("number as name")
            << u"{\"name\":1,\"model\":\"m\",\"protocol\":\"openai_chat\",\"baseUrl\":\"https://h\"}"_s
            << text("i18n.invalid_configuration_fields");
    }
    void badJsonStaysInJsonView()
    {
        QFETCH(QString, json);
        QFETCH(QString, message);
        ProviderFixture f;
        ProviderEditorState state(std::nullopt, std::nullopt);
        state.switchMode(true);
        state.setJson(json);
        // The switch parses before it changes anything. When it throws, the mode and the typed
        // text are as they were, so the user can go on correcting.
        QCOMPARE(failure([&] { state.switchMode(false); }), message);
        QVERIFY(state.jsonMode());
        QCOMPARE(state.json(), json);
        // Saving from the JSON view goes through the same parsing, gives the same message and adds
        // no provider.
        QCOMPARE(taskFailure(state.save()), message);
        QCOMPARE(f.store->providers().size(), 0);
    }

    // A scanned key and a chosen model rewrite the JSON in place, member order kept.
    void jsonEditsKeepOrder()
    {
        ProviderFixture f;
        ProviderEditorState state(std::nullopt, std::nullopt);
        state.switchMode(true);
        // Protocol and address are missing, so this could not be saved. Editing in place asks
        // less: the text has to parse as JSON, not to be a complete configuration.
        state.setJson(u"{\"model\":\"a\",\"name\":\"N\",\"x\":[1,2]}"_s);
        state.applyChosenModel(u"b"_s);
        state.applyScannedKey(u"sk-9"_s);
        // The model is replaced where it stood, the key is appended because there was none, and
        // the unknown member survives. The whole text is laid out anew with an indent of two.
        QCOMPARE(state.json(),
                 u"{\n  \"model\": \"b\",\n  \"name\": \"N\",\n  \"x\": [\n    1,\n    2\n  ],\n"
                 u"  \"apiKey\": \"sk-9\"\n}"_s);
        // With text that does not parse there is nothing to edit, so the edit throws and leaves
        // the text alone. Asking for the key help address in the same state gives an empty string
        // instead of throwing.
        state.setJson(u"not json"_s);
        QCOMPARE(failure([&] { state.applyScannedKey(u"k"_s); }),
                 text("i18n.fix_the_configuration_json_before"));
        QCOMPARE(state.json(), u"not json"_s);
        QCOMPARE(state.keyHelpAddress(), QString());
        state.setJson(u"{\"baseUrl\":\"https://api.groq.com/openai/v1\"}"_s);
        QCOMPARE(state.keyHelpAddress(), u"https://api.groq.com/openai/v1"_s);
    }

    // Editing with a blank key on the saved address reads a matching cache and sends nothing.
    void cacheReadWithoutRequest()
    {
        ProviderFixture f;
        // The server would answer with a different name, so a list of the cached names can only
        // have come from the cache.
        f.serveModels({u"fresh"_s});
        const ProviderConfig saved = f.saveProvider();
        // Stored as b, a and offered as a, b: the offer is sorted, whatever the order in the
        // cache.
        f.store->saveModelCache(saved, {u"cached-b"_s, u"cached-a"_s});
        const QDateTime cachedAt = f.store->cachedModels(saved)->fetchedAt;
        ProviderEditorState state(std::nullopt, saved);
        const ModelListOffer offer = await(state.openModelList());
        QCOMPARE(offer.models, (QStringList{u"cached-a"_s, u"cached-b"_s}));
        QCOMPARE(offer.updatedAt, cachedAt);
        QCOMPARE(f.server.requests().size(), 0);
        QVERIFY(!state.busy());

        // Without a cache the list is fetched with the saved key and written at once.
        f.store->deleteModelCache(saved.id);
        const ModelListOffer fetched = await(state.openModelList());
        QCOMPARE(fetched.models, QStringList{u"fresh"_s});
        QCOMPARE(f.server.requests().size(), 1);
        QCOMPARE(f.server.requests().first().header("Authorization"), "Bearer sk-saved");
        // The saved key and address were used, so the list belongs to the stored provider and is
        // cached without waiting for a save. A list fetched with a typed key is held back instead.
        QCOMPARE(f.store->cachedModels(saved)->models, QStringList{u"fresh"_s});
    }

    // A typed key fetches without touching the cache; saving with that key hands the list over.
    void typedKeyListHandedOverOnSave_data()
    {
        QTest::addColumn<QString>("keyAtSave");
        QTest::addColumn<QStringList>("cacheAfter");
        QTest::newRow("same key") << u"sk-new"_s << QStringList{u"n1"_s, u"n2"_s};
        // The list was fetched with a key that is not the one being saved, so it is not handed
        // over. The list cached for the earlier key goes as well, which leaves no cache at all.
        QTest::newRow("key changed after the fetch") << u"sk-other"_s << QStringList{};
    }
    void typedKeyListHandedOverOnSave()
    {
        QFETCH(QString, keyAtSave);
        QFETCH(QStringList, cacheAfter);
        ProviderFixture f;
        f.serveModels({u"n2"_s, u"n1"_s});
        const ProviderConfig saved = f.saveProvider();
        f.store->saveModelCache(saved, {u"old"_s});
        ProviderEditorState state(std::nullopt, saved);
        state.setKey(u"sk-new"_s);
        QCOMPARE(await(state.openModelList()).models, (QStringList{u"n1"_s, u"n2"_s}));
        QCOMPARE(f.server.requests().size(), 1);
        QCOMPARE(f.server.requests().first().header("Authorization"), "Bearer sk-new");
        // Until the save the stored provider still has its old key, so its cached list must stay
        // as it is.
        QCOMPARE(f.store->cachedModels(saved)->models, QStringList{u"old"_s});
        state.setKey(keyAtSave);
        QCOMPARE(await(state.save()), std::optional<qint64>(saved.id));
        const std::optional<CachedModelList> cache = f.store->cachedModels(saved);
        // A missing cache and an empty one compare alike here; both mean that no old list is left.
        QCOMPARE(cache ? cache->models : QStringList(), cacheAfter);
    }

    // Adding: listing models needs a typed key, and the new provider starts with the fetched list.
    void addModeFetchAndSave()
    {
        ProviderFixture f;
        f.serveModels({u"x"_s});
        ProviderEditorState state(std::nullopt, std::nullopt);
        state.setName(u"Mine"_s);
        state.setModel(u"x"_s);
        state.setBaseUrl(f.baseUrl() + u"//"_s);
        // Listing and saving each check for the key and have their own message. Both refuse before
        // the state is left busy, so the same object can be used on.
        QCOMPARE(taskFailure(state.openModelList()), text("i18n.enter_an_api_key_first"));
        QCOMPARE(taskFailure(state.save()), text("i18n.enter_an_api_key"));
        QVERIFY(!state.busy());
        state.setKey(u"sk-a"_s);
        QCOMPARE(await(state.openModelList()).models, QStringList{u"x"_s});
        const std::optional<qint64> id = await(state.save());
        QVERIFY(id);
        // Unlike after a failure, busy stays set after a successful save. The later steps
        // therefore read the store and not the state.
        QVERIFY(state.busy());
        const std::optional<ProviderConfig> stored = f.store->provider(*id);
        QCOMPARE(stored->baseUrl, f.baseUrl());
        QCOMPARE(f.store->cachedModels(*stored)->models, QStringList{u"x"_s});
    }

    // An empty list and a failing server are failures with their messages; busy is cleared.
    void fetchFailures()
    {
        ProviderFixture f;
        const ProviderConfig saved = f.saveProvider();
        ProviderEditorState state(std::nullopt, saved);
        f.serveModels({});
        // The server answers 200 here, so the request itself succeeded; a list without entries is
        // still treated as a failure and not shown as an empty choice.
        QCOMPARE(taskFailure(state.openModelList()), text("i18n.the_service_returned_no_usable"));
        QVERIFY(!state.busy());
        f.server.setHandler([](const RecordedRequest &) { return FakeResponse::json(401, "{}"); });
        QVERIFY(!taskFailure(state.openModelList()).isEmpty());
        QVERIFY(!state.busy());
        // Neither of the two failures may leave a cache behind, or the next listing would read it
        // instead of asking the server.
        QVERIFY(!f.store->cachedModels(saved));
    }

    // A saved key never goes to another host: listing and saving ask for the key again.
    void savedKeyStaysWithItsHost()
    {
        ProviderFixture f;
        f.serveModels({u"m"_s});
        const ProviderConfig saved = f.saveProvider();
        ProviderEditorState state(std::nullopt, saved);
        state.setBaseUrl(u"https://elsewhere.example/v1"_s);
        QCOMPARE(taskFailure(state.openModelList()), text("i18n.enter_key_for_new_host"));
        QCOMPARE(taskFailure(state.save()), text("i18n.enter_key_for_new_host"));
        // The refused save has to leave the stored address alone as well, since the saved key
        // would otherwise be paired with the new host.
        QCOMPARE(f.store->provider(saved.id)->baseUrl, saved.baseUrl);
        QCOMPARE(f.server.requests().size(), 0);

        // Another path on the same host keeps the saved key.
        state.setBaseUrl(f.baseUrl() + u"/beta"_s);
        // The address is now the fixture's "/v1" followed by "/beta". Only the path differs, so
        // the saved key is sent without being typed again.
        QCOMPARE(await(state.openModelList()).models, QStringList{u"m"_s});
        QCOMPARE(f.server.requests().first().header("Authorization"), "Bearer sk-saved");
        QVERIFY(await(state.save()).has_value());

        // A typed key may go anywhere.
        ProviderEditorState typed(std::nullopt, f.store->provider(saved.id));
        typed.setBaseUrl(u"https://elsewhere.example/v1"_s);
        typed.setKey(u"sk-other"_s);
        QVERIFY(await(typed.save()).has_value());
        QCOMPARE(f.store->provider(saved.id)->baseUrl, u"https://elsewhere.example/v1"_s);
    }

    // A new provider whose key cannot be stored leaves nothing behind; trying again adds one.
    void keyFailureLeavesNoProvider()
    {
        ProviderFixture f;
        ProviderEditorState state(providerPresetById(u"deepseek"_s), std::nullopt);
        state.setKey(u"sk-d"_s);
        f.secrets->setLocked(true);
        QCOMPARE(taskFailure(state.save()), KeychainAccessException().message());
        QVERIFY(!state.busy());
        // The state is still adding, not editing. If it had taken on an id during the failed save,
        // the second attempt would try to update a provider that does not exist.
        QVERIFY(!state.editing());
        QCOMPARE(f.store->providers().size(), 0);
        f.secrets->setLocked(false);
        QVERIFY(await(state.save()).has_value());
        QCOMPARE(f.store->providers().size(), 1);
    }
};

// No widget is created here, so the variant without a GUI is enough. The include after it brings
// in moc's output, which a Q_OBJECT class defined in a .cpp file needs.
TALVANE_TEST_GUILESS_MAIN(ProviderEditorStateTest)
#include "provider_editor_state_test.moc"
