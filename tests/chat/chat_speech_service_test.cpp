/*
 * Checks which stored voice service chatSpeechService() picks for reading replies. Each row saves
 * one service with id "100", optionally saves a choice under "voice_tts_id", and then expects
 * either that service or no value. The rows take away one requirement at a time from a complete
 * service, so a failing row points at the rule that broke.
 */
#include "chat/chat_speech_service.h"
#include "core/chat_store.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class ChatSpeechServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Replies are read by the selected service only when it has a speech model, a voice and a
    // key; a lone service counts as selected.
    void chosenService_data()
    {
        QTest::addColumn<QString>("ttsModel");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<bool>("available");
        // No value means the setting is not saved at all, unlike the empty string in "none
        // selected", which is a stored choice and turns the lone service down.
        const std::optional<QString> lone;
        QTest::newRow("lone service") << u"tts-1"_s << u"alloy"_s << u"sk-v"_s << lone << true;
        QTest::newRow("selected") << u"tts-1"_s << u"alloy"_s << u"sk-v"_s << std::optional(u"100"_s)
                                  << true;
        QTest::newRow("another selected")
            << u"tts-1"_s << u"alloy"_s << u"sk-v"_s << std::optional(u"999"_s) << false;
        QTest::newRow("none selected")
            << u"tts-1"_s << u"alloy"_s << u"sk-v"_s << std::optional(QString()) << false;
        // A model name of one space counts as missing.
        QTest::newRow("no speech model") << u" "_s << u"alloy"_s << u"sk-v"_s << lone << false;
        QTest::newRow("no voice") << u"tts-1"_s << QString() << u"sk-v"_s << lone << false;
        QTest::newRow("no key") << u"tts-1"_s << u"alloy"_s << QString() << lone << false;
    }
    void chosenService()
    {
        QFETCH(QString, ttsModel);
        QFETCH(QString, voice);
        QFETCH(QString, key);
        QFETCH(std::optional<QString>, selected);
        QFETCH(bool, available);
        QTemporaryDir dir;
        ChatStore &store = ChatStore::resetInstanceForTesting(dir.path(),
                                                              std::make_unique<MemorySecretStore>());
        VoiceProviderConfig service;
        // A fixed id lets the rows name this service ("100") or miss it ("999").
        service.id = u"100"_s;
        service.name = u"Speech"_s;
        service.baseUrl = u"http://127.0.0.1:9/v1"_s;
        service.ttsModel = ttsModel;
        service.voice = voice;
        // An empty key column is passed as no value, so the service is saved without a key instead
        // of with an empty one.
        await(store.saveVoiceProvider(service, key.isEmpty() ? std::nullopt : std::optional(key)));
        if (selected)
            store.saveSetting(u"voice_tts_id"_s, *selected);
        const auto chosen = await(chatSpeechService(&store));
        QCOMPARE(chosen.has_value(), available);
        if (chosen)
            QCOMPARE(chosen->id, u"100"_s);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatSpeechServiceTest)
#include "chat_speech_service_test.moc"
