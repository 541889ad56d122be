#include "agent/agent_policy.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class AgentPolicyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A continue word, in any case, with blanks around it and a trailing run of
    // full stops or exclamation marks, asks to continue; anything more does not.
    void isContinue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Continue!") << u"Continue!"_s << true;
        QTest::newRow("continue with blanks") << u"  Continue. "_s << true;
        QTest::newRow("继续。") << u" 继续。"_s << true;
        QTest::newRow("继续！") << u"继续！"_s << true;
        QTest::newRow("繼續任務！") << u"繼續任務！"_s << true;
        QTest::newRow("继续任务") << u"继续任务"_s << true;
        QTest::newRow("繼續") << u"繼續"_s << true;
        QTest::newRow("resume..") << u"resume.."_s << true;
        QTest::newRow("RESUME") << u"RESUME"_s << true;
        QTest::newRow("mixed run") << u"continue.!！。"_s << true;
        QTest::newRow("blank before mark") << u"continue !"_s << false;
        QTest::newRow("another word") << u"continue now"_s << false;
        QTest::newRow("continue please") << u"continue please"_s << false;
        QTest::newRow("leading mark") << u"!continue"_s << false;
        QTest::newRow("question mark") << u"continue?"_s << false;
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("marks only") << u"..."_s << false;
    }
    void isContinue()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(AgentPolicy::isContinue(text), expected);
    }
};

TALVANE_TEST_GUILESS_MAIN(AgentPolicyTest)
#include "agent_policy_test.moc"
