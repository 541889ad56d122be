/*
 * Checks how a speech service is chosen and when a transcript is sent without confirmation. The
 * choice is tested twice: first as a plain function of a stored id, a service list and a flag,
 * then through a ChatStore that is filled with services and perhaps a setting before it is asked.
 * An absent setting and a stored empty string are different states throughout, so the columns hold
 * optional strings. Test slots take their rows from the slot of the same name ending in _data.
 */
#include "core/chat_store.h"
#include "voice/voice_selection.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace talvane;

namespace {

// Builds one service per id, in the order given. Only id and name differ between them, so a result
// can be told apart by its id alone.
QList<VoiceProviderConfig> services(const QStringList &ids)
{
    QList<VoiceProviderConfig> list;
    for (const QString &id : ids) {
        VoiceProviderConfig s;
        s.id = id;
        s.name = u"Service "_s + id;
        s.baseUrl = u"https://speech.example.com/v1"_s;
        s.asrModel = u"asr"_s;
        s.ttsModel = u"tts"_s;
        s.voice = u"v"_s;
        list.append(s);
    }
    return list;
}

} // namespace

class VoiceSelectionTest : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("allowSystem");
        QTest::addColumn<std::optional<QString>>("expected");
        // A typed empty optional is needed because QTest checks each streamed value against its
        // column type, and std::nullopt has a type of its own.
        const std::optional<QString> none;
        QTest::newRow("stored kept")
            << std::optional(u"b"_s) << QStringList{u"a"_s, u"b"_s} << false << std::optional(u"b"_s);
        // The stored id is not looked up in the list: "gone" comes back although only "a" exists.
        QTest::newRow("deleted service still returned")
            << std::optional(u"gone"_s) << QStringList{u"a"_s} << true << std::optional(u"gone"_s);
        // With "a" as the only service, the fallback would give "a"; the empty result shows that a
        // stored empty string stops it.
        QTest::newRow("stored empty means none chosen")
            << std::optional(QString()) << QStringList{u"a"_s} << false << std::optional(QString());
        QTest::newRow("only service") << none << QStringList{u"a"_s} << true << std::optional(u"a"_s);
        // The platform voice stands in for an empty list, not for an undecided one, so two
        // services yield no choice even with the flag set.
        QTest::newRow("two services, nothing stored")
            << none << QStringList{u"a"_s, u"b"_s} << true << none;
        QTest::newRow("no service, system allowed")
            << none << QStringList{} << true << std::optional(u"apple-system"_s);
        QTest::newRow("no service, system not allowed") << none << QStringList{} << false << none;
    }

    // The chosen speech service: stored id, else the only one, else the platform voice where allowed.
    void resolve()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QStringList, ids);
        QFETCH(bool, allowSystem);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(resolveVoiceSelection(stored, services(ids), allowSystem), expected);
    }

    void selectedFromStore_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<std::optional<QString>>("asr"); // none: setting absent
        QTest::addColumn<std::optional<QString>>("expectedAsr");
        QTest::addColumn<std::optional<QString>>("expectedTts");
        const std::optional<QString> none;
        QTest::newRow("one service, nothing chosen")
            << QStringList{u"11"_s} << none << std::optional(u"11"_s) << std::optional(u"11"_s);
        // The two keys are resolved separately: an empty speech recognition choice leaves the
        // other key to fall back to "11".
        QTest::newRow("chosen none") << QStringList{u"11"_s} << std::optional(QString())
                                     << std::optional(QString()) << std::optional(u"11"_s);
        QTest::newRow("two services")
            << QStringList{u"11"_s, u"22"_s} << std::optional(u"22"_s) << std::optional(u"22"_s) << none;
        QTest::newRow("no service") << QStringList{} << none << none << none;
    }

    // The store's choice per key; the platform voice is never offered on its own.
    void selectedFromStore()
    {
        QFETCH(QStringList, ids);
        QFETCH(std::optional<QString>, asr);
        QFETCH(std::optional<QString>, expectedAsr);
        QFETCH(std::optional<QString>, expectedTts);
        // Declared before the store, so the directory is removed only after the store is
        // destroyed. Each row starts with a new one and sees no services from earlier rows.
        QTemporaryDir dir;
        ChatStore store(dir.path(), std::make_unique<test::MemorySecretStore>());
        for (const VoiceProviderConfig &service : services(ids))
            test::await(store.saveVoiceProvider(service, u"key"_s));
        // The key is spelled out here while the reads below use the constant, so a changed
        // constant fails the rows that store a value.
        if (asr)
            store.saveSetting(u"voice_asr_id"_s, *asr);
        const QString asrKey = QString::fromLatin1(voiceAsrSettingKey);
        const QString ttsKey = QString::fromLatin1(voiceTtsSettingKey);
        QCOMPARE(selectedVoiceId(store, asrKey), expectedAsr);
        QCOMPARE(selectedVoiceId(store, ttsKey), expectedTts);
        QVERIFY(!usesSystemVoice(store, asrKey));
        QVERIFY(!usesSystemVoice(store, ttsKey));
    }

    void autoSend_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << std::optional<QString>() << true;
        QTest::newRow("1") << std::optional(u"1"_s) << true;
        QTest::newRow("empty") << std::optional(QString()) << true;
        QTest::newRow("0") << std::optional(u"0"_s) << false;
        // The match is exact: a blank before the zero already makes it a different value, and the
        // transcript is sent.
        QTest::newRow(" 0") << std::optional(u" 0"_s) << true;
    }

    // Only a stored "0" holds a watch transcript back for confirmation.
    void autoSend()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, expected);
        QCOMPARE(VoiceSendPreference::autoSend(stored), expected);
    }
};

TALVANE_TEST_GUILESS_MAIN(VoiceSelectionTest)
#include "voice_selection_test.moc"
