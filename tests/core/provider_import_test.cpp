#include "core/provider_import.h"

#include "core/errors.h"
#include "i18n/i18n.h"
#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// JSON written with single quotes, which stand for double quotes.
QString json(const char *singleQuoted)
{
    return QString::fromUtf8(singleQuoted).replace(u'\'', u'"');
}

QString messageOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const FormatError &error) {
        return error.message();
    }
    return u"(accepted)"_s;
}

} // namespace

class ProviderImportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // A complete import: trimmed texts, normalised address, known preset id, the given row id.
    void importsComplete()
    {
        const ProviderImport imported = importProviderJson(
            json("{'name':' My Claude "
                 "','protocol':'anthropic_messages','baseUrl':'https://api.anthropic.com/v1/', "
                 "'model':' claude-sonnet-5 ','apiKey':'  sk-ant-1 ','presetId':'claude','extra':1}"),
            42);
        QCOMPARE(imported.config.id, 42);
        QCOMPARE(imported.config.name, u"My Claude"_s);
        QCOMPARE(imported.config.model, u"claude-sonnet-5"_s);
        QCOMPARE(imported.config.protocol, ApiProtocol::anthropic);
        QCOMPARE(imported.config.baseUrl, u"https://api.anthropic.com/v1"_s);
        QCOMPARE(imported.config.presetId, std::optional(u"claude"_s));
        QCOMPARE(imported.apiKey, u"sk-ant-1"_s);
    }

    // An optional key and an unknown or wrongly cased preset id are left out.
    void optionalMembers()
    {
        const ProviderImport imported = importProviderJson(
            json("{'name':'n','protocol':'openai_chat','baseUrl':'http://localhost:11434/"
                 "v1','model':'m','presetId':'Claude'}"));
        QCOMPARE(imported.config.id, 0);
        QCOMPARE(imported.apiKey, QString());
        QCOMPARE(imported.config.presetId, std::nullopt);
    }

    // Every refusal has its own localised message, checked in a fixed order.
    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not json") << u"name: x"_s << F(u"i18n.import_json_invalid"_s, {2});
        QTest::newRow("truncated json") << json("{'name':'n'") << F(u"i18n.import_json_invalid"_s, {12});
        QTest::newRow("number above the double range")
            << json("{'name':'n','model':'m','x':1e500}") << F(u"i18n.import_json_invalid"_s, {33});
        QTest::newRow("negative number below the double range")
            << json("{'name':'n','x':[1,-1e400]}") << F(u"i18n.import_json_invalid"_s, {25});
        // The outer object is the first level: the 512th bracket is one too many.
        QTest::newRow("nested too deep")
            << json("{'name':'n','model':'m','x':") + QString(600, u'[') + QString(600, u']') + u'}'
            << F(u"i18n.import_json_invalid"_s, {28 + 512});
        QTest::newRow("closing bracket before deep nesting")
            << u"]"_s + QString(600, u'[') << F(u"i18n.import_json_invalid"_s, {1});
        QTest::newRow("position counts characters")
            << json("{'name':'日本語','x':tru}") << F(u"i18n.import_json_invalid"_s, {22});
        QTest::newRow("array") << u"[1]"_s << T(u"i18n.the_configuration_must"_s);
        QTest::newRow("number name")
            << json("{'name':5,'model':'m'}") << T(u"i18n.invalid_configuration_fields"_s);
        QTest::newRow("null key") << json("{'name':'n','model':'m','apiKey':null}")
                                  << T(u"i18n.invalid_configuration_fields"_s);
        QTest::newRow("blank name") << json("{'name':'  ','model':'m','protocol':'openai_chat'}")
                                    << T(u"i18n.service_name_and_model_cannot"_s);
        QTest::newRow("no model") << json("{'name':'n'}") << T(u"i18n.service_name_and_model_cannot"_s);
        QTest::newRow("no protocol, bad address too")
            << json("{'name':'n','model':'m','baseUrl':'ftp://x'}") << T(u"i18n.unsupported_protocol"_s);
        QTest::newRow("protocol by label")
            << json("{'name':'n','model':'m','protocol':'openai','baseUrl':'https://x.example'}")
            << T(u"i18n.unsupported_protocol"_s);
        QTest::newRow("no address") << json("{'name':'n','model':'m','protocol':'openai_chat'}")
                                    << T(u"i18n.enter_a_valid_api_base"_s);
        QTest::newRow("http private address") << json(
            "{'name':'n','model':'m','protocol':'openai_chat','baseUrl':'http://10.0.2.2:8080/v1'}")
                                              << T(u"i18n.the_api_url_must_use"_s);
        QTest::newRow("line break in address") << json("{'name':'n','model':'m','protocol':'openai_chat'"
                                                       ",'baseUrl':'https://x.example/v1\\r\\nHost: y'}")
                                               << T(u"i18n.api_base_control_characters"_s);
        QTest::newRow("line break in key")
            << json("{'name':'n','model':'m','protocol':'openai_chat','baseUrl':'https://"
                    "x.example','apiKey':'sk-1\\r\\nX-Evil: 1'}")
            << T(u"i18n.api_key_control_characters"_s);
        QTest::newRow("NUL in key") << json("{'name':'n','model':'m','protocol':'openai_chat','baseUrl':"
                                            "'https://x.example','apiKey':'sk\\u0000x'}")
                                    << T(u"i18n.api_key_control_characters"_s);
    }
    void refused()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(messageOf([&] { (void)importProviderJson(text); }), expected);
    }

    // A QR code carries the same object and must hold a key.
    void qrCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString base = json(
            "'name':'n','model':'m','protocol':'openai_chat','baseUrl':'https://x.example'");
        QTest::newRow("with key") << u"{"_s + base + json(",'apiKey':' sk-1 '}") << u"(accepted)"_s;
        QTest::newRow("no key") << u"{"_s + base + u"}"_s << T(u"i18n.the_qr_code_is_missing"_s);
        QTest::newRow("blank key") << u"{"_s + base + json(",'apiKey':'   '}")
                                   << T(u"i18n.the_qr_code_is_missing"_s);
        QTest::newRow("not json") << u"sk-plain-key"_s << F(u"i18n.import_json_invalid"_s, {1});
        QTest::newRow("import refusal kept")
            << json("{'name':'n'}") << T(u"i18n.service_name_and_model_cannot"_s);
    }
    void qrCode()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(messageOf([&] {
                     const ProviderImport imported = importProviderQrCode(text);
                     QCOMPARE(imported.apiKey, u"sk-1"_s);
                 }),
                 expected);
    }

    // A scanned bare key is trimmed; empty keys, control characters and JSON objects are refused.
    void scannedKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trimmed") << u"  sk-abc \n"_s << u"sk-abc"_s;
        QTest::newRow("braces inside") << u"a{b}"_s << u"a{b}"_s;
        QTest::newRow("empty") << u"   "_s << T(u"i18n.the_qr_code_has"_s);
        QTest::newRow("control character") << u"sk\u0001x"_s << T(u"i18n.the_qr_code_has"_s);
        QTest::newRow("line break inside") << u"sk\nx"_s << T(u"i18n.the_qr_code_has"_s);
        QTest::newRow("configuration") << u" {\"a\":1} "_s << T(u"i18n.scan_api_key_qr_hint"_s);
    }
    void scannedKey()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QString result;
        const QString message = messageOf([&] { result = validateScannedApiKey(text); });
        QCOMPARE(message == u"(accepted)" ? result : message, expected);
    }
};

TALVANE_TEST_GUILESS_MAIN(ProviderImportTest)
#include "provider_import_test.moc"
