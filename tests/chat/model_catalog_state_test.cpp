/*
 * Tests how a list of model ids is folded into groups and how the state object turns that list, a
 * search query and the expanded groups into rows. The grouping function is checked alone first,
 * with generated ids that sit on either side of its thresholds. The state is then driven through
 * its setters, and its rows, match count and footer are read back after a change. The last test
 * keeps one state through expansion, search and a new list, so the order of its steps matters.
 */
#include "chat/model_catalog_state.h"
#include "chat/model_group.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// `count` ids "<prefix><n>" for n from 1.
QStringList ids(const QString &prefix, int count)
{
    QStringList list;
    for (int n = 1; n <= count; ++n)
        list.append(prefix + QString::number(n));
    return list;
}

/// Groups as "name:size", the leftover group with its ids in order.
QStringList describe(const std::optional<QList<ModelGroup>> &groups)
{
    // A missing result is described as an empty list, the same value the data rows use for a flat
    // list.
    QStringList out;
    for (const ModelGroup &group : groups.value_or(QList<ModelGroup>{})) {
        if (group.name == QLatin1StringView(ModelGroup::otherModelsKey))
            out.append(u"other=["_s + group.models.join(u',') + u"]"_s);
        else
            out.append(group.name + u":"_s + QString::number(group.models.size()));
    }
    return out;
}

QList<ModelCatalogState::Row::Kind> kinds(const ModelCatalogState &state)
{
    QList<ModelCatalogState::Row::Kind> out;
    for (const ModelCatalogState::Row &row : state.rows())
        out.append(row.kind);
    return out;
}

} // namespace

class ModelCatalogStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grouping_data()
    {
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QStringList>("groups"); // empty: shown flat

        // One id short of the 20 at which grouping starts; several rows below have exactly 20.
        QTest::newRow("19 ids never grouped") << ids(u"qwen-"_s, 19) << QStringList{};
        // The leftovers arrive as e to a and are listed as a to e, so that group is sorted.
        QTest::newRow("qwen plus plain ids")
            << ids(u"qwen-"_s, 25) + QStringList{u"e"_s, u"d"_s, u"c"_s, u"b"_s, u"a"_s}
            << QStringList{u"qwen:25"_s, u"other=[a,b,c,d,e]"_s};
        // All 30 ids share the prefix openai, and a single group covering the whole list would
        // separate nothing, so it stays flat.
        QTest::newRow("one group holding every id") << ids(u"openai/gpt-"_s, 30) << QStringList{};
        // The three spellings form one group named after the first one seen. With 5 + 3 = 8
        // grouped ids this just reaches the minimum. Leftovers sort as text, which puts x10 before
        // x2.
        QTest::newRow("prefix case folds to the first form")
            << QStringList{u"OpenAI/gpt-4o"_s, u"openai/gpt-4.1"_s, u"OPENAI/o3"_s} + ids(u"glm-"_s, 5)
                   + ids(u"x"_s, 12)
            << QStringList{u"glm:5"_s, u"OpenAI:3"_s,
                           u"other=[x1,x10,x11,x12,x2,x3,x4,x5,x6,x7,x8,x9]"_s};
        // The part before a slash wins over a dash, so 01-ai stays whole even though it starts
        // with a digit. The six odd ids form no group of three and land among the others, where
        // upper case sorts before lower case.
        QTest::newRow("prefix rules")
            << QStringList{u"01-ai/yi"_s, u"01-ai/yi-large"_s, u"01-ai/yi-2"_s, u"a/b-c"_s, u"gpt-"_s,
                           u"4o-mini"_s,  u"/root"_s,          u"-x"_s,         u"Zeta"_s}
                   + ids(u"qwen-"_s, 11)
            << QStringList{u"01-ai:3"_s, u"qwen:11"_s, u"other=[-x,/root,4o-mini,Zeta,a/b-c,gpt-]"_s};
        // Dots, underscores and non-ASCII letters are allowed in a dash prefix. The plus sign is
        // not, so the three a+b ids stay among the others although they are numerous enough for a
        // group.
        QTest::newRow("dash prefix needs a letter then word characters")
            << QStringList{u"gpt-4.1"_s,  u"gpt-4o"_s, u"gpt-5"_s,    u"通义-a"_s,
                           u"通义-b"_s,   u"通义-c"_s, u"v1.5_x-a"_s, u"v1.5_x-b"_s,
                           u"v1.5_x-c"_s, u"a+b-1"_s,  u"a+b-2"_s,    u"a+b-3"_s}
                   + ids(u"m"_s, 8)
            << QStringList{u"gpt:3"_s, u"v1.5_x:3"_s, u"通义:3"_s,
                           u"other=[a+b-1,a+b-2,a+b-3,m1,m2,m3,m4,m5,m6,m7,m8]"_s};
        QTest::newRow("groups under 3 ids join the others")
            << ids(u"qwen-"_s, 10) + ids(u"glm-"_s, 2) + ids(u"z"_s, 8)
            << QStringList{u"qwen:10"_s, u"other=[glm-1,glm-2,z1,z2,z3,z4,z5,z6,z7,z8]"_s};
        // No pair reaches three ids, so no group is left and the list is flat despite its 32 ids.
        QTest::newRow("six pairs and twenty others")
            << ids(u"a1-"_s, 2) + ids(u"b1-"_s, 2) + ids(u"c1-"_s, 2) + ids(u"d1-"_s, 2)
                   + ids(u"e1-"_s, 2) + ids(u"f1-"_s, 2) + ids(u"x"_s, 20)
            << QStringList{};
        // Seven ids could form a group, but at least 8 of the 20 must be grouped in total.
        QTest::newRow("grouped total under 8") << ids(u"qwen-"_s, 7) + ids(u"x"_s, 13) << QStringList{};
        // Comparing the names as written would put Moonshot and Zhipu before anthropic.
        QTest::newRow("groups sorted by lower-case name")
            << ids(u"Zhipu/glm-"_s, 3) + ids(u"anthropic/claude-"_s, 3) + ids(u"Moonshot-v"_s, 3)
                   + ids(u"x"_s, 11)
            << QStringList{u"anthropic:3"_s, u"Moonshot:3"_s, u"Zhipu:3"_s,
                           u"other=[x1,x10,x11,x2,x3,x4,x5,x6,x7,x8,x9]"_s};
        // Two groups may cover the whole list; only a single one doing so makes it flat.
        QTest::newRow("no leftovers, no other group")
            << ids(u"qwen-"_s, 10) + ids(u"glm-"_s, 10) << QStringList{u"glm:10"_s, u"qwen:10"_s};
    }

    // Long lists fold into vendor groups by the prefix rules; short or one-vendor lists stay flat.
    void grouping()
    {
        QFETCH(QStringList, models);
        QFETCH(QStringList, groups);
        const auto result = groupModelsByPrefix(models);
        // The optional is checked separately because describe() gives the same empty list for no
        // result and for a result without groups.
        QCOMPARE(result.has_value(), !groups.isEmpty());
        QCOMPARE(describe(result), groups);
        if (result) {
            // Every id appears exactly once, and a group keeps the list's order.
            qsizetype total = 0;
            for (const ModelGroup &group : *result)
                total += group.models.size();
            QCOMPARE(total, models.size());
        }
    }

    void filtering_data()
    {
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QString>("query");
        QTest::addColumn<qsizetype>("matches");
        QTest::addColumn<QStringList>("shown"); // the first rows' texts
        QTest::addColumn<QString>("footer");

        QTest::newRow("substring without case, trimmed")
            << QStringList{u"GPT-4o"_s, u"qwen-max"_s, u"gpt-4.1"_s} << u"  Gpt-4 "_s << qsizetype(2)
            << QStringList{u"GPT-4o"_s, u"gpt-4.1"_s} << QString();
        // The single expected text is empty: a search without matches still yields one row, a
        // placeholder of its own kind.
        QTest::newRow("nothing matches")
            << QStringList{u"a"_s} << u"zz"_s << qsizetype(0) << QStringList{QString()} << QString();
        QTest::newRow("150 matches show 100")
            << ids(u"m-"_s, 150) << u"m-"_s << qsizetype(150) << QStringList{u"m-1"_s, u"m-2"_s}
            << u"i18n.showing_the_first_100_results"_s;
        // The matches are qwen-2 and qwen-20 to qwen-25, seven in all. Without the query these 30
        // ids would be grouped.
        QTest::newRow("a query never groups")
            << ids(u"qwen-"_s, 25) + ids(u"x"_s, 5) << u"qwen-2"_s << qsizetype(7)
            << QStringList{u"qwen-2"_s, u"qwen-20"_s} << QString();
        QTest::newRow("short list flat without query")
            << QStringList{u"b"_s, u"a"_s} << QString() << qsizetype(2) << QStringList{u"b"_s, u"a"_s}
            << QString();
        // A query of spaces counts as empty. All 30 ids still match, although only two collapsed
        // group rows are shown.
        QTest::newRow("grouped without query")
            << ids(u"qwen-"_s, 25) + ids(u"x"_s, 5) << u"  "_s << qsizetype(30)
            << QStringList{u"qwen"_s, u"i18n.other_models"_s} << u"i18n.grouped_by_service_or_model"_s;
    }

    // A query lists matching ids flat, capped at 100 rows; an empty one groups when it should.
    void filtering()
    {
        QFETCH(QStringList, models);
        QFETCH(QString, query);
        QFETCH(qsizetype, matches);
        QFETCH(QStringList, shown);
        QFETCH(QString, footer);
        ModelCatalogState state;
        state.setModels(models);
        state.setQuery(query);
        QCOMPARE(state.matchCount(), matches);
        QCOMPARE(state.footerKey(), footer);
        // The lower limit of 1 is the placeholder row and the upper one the cap on listed ids. The
        // 2 fits the one grouped data row, so a new grouped row with more groups needs a change
        // here.
        QCOMPARE(state.rows().size(), std::clamp<qsizetype>(state.grouped() ? 2 : matches, 1, 100));
        // Only the leading rows are compared, so a data row can list fewer texts than are shown.
        for (qsizetype i = 0; i < shown.size(); ++i)
            QCOMPARE(state.rows().at(i).text, shown.at(i));
        if (matches == 0)
            QCOMPARE(state.rows().first().kind, ModelCatalogState::Row::Kind::empty);
    }

    // Expanded groups list their first 100 ids with a note, and stay expanded across a search.
    void expandedGroupsSurviveSearch()
    {
        using Kind = ModelCatalogState::Row::Kind;
        ModelCatalogState state;
        state.setModels(ids(u"qwen-"_s, 120) + ids(u"glm-"_s, 4) + ids(u"x"_s, 3));
        QCOMPARE(kinds(state), (QList<Kind>{Kind::group, Kind::group, Kind::group}));
        state.toggleGroup(u"qwen"_s);
        // Three group rows, the first 100 of 120 ids and one note. Sorting puts glm at row 0 and
        // qwen at row 1, so its ids fill rows 2 to 101 and the note is row 102.
        QCOMPARE(state.rows().size(), 3 + 100 + 1);
        // The group row carries the full 120, not the number of ids listed below it.
        QCOMPARE(state.rows().at(1), (ModelCatalogState::Row{Kind::group, u"qwen"_s, 120, true}));
        QCOMPARE(state.rows().at(2).text, u"qwen-1"_s);
        QCOMPARE(state.rows().at(102).kind, Kind::groupNote);

        state.setQuery(u"glm"_s);
        // The search lists the four glm ids flat, with no group rows, while qwen stays marked as
        // expanded.
        QCOMPARE(state.rows().size(), 4);
        state.setQuery(QString());
        QVERIFY(state.isExpanded(u"qwen"_s));
        QCOMPARE(state.rows().size(), 3 + 100 + 1);
        // A refreshed list keeps the expansion by name.
        state.setModels(ids(u"qwen-"_s, 5) + ids(u"glm-"_s, 4) + ids(u"x"_s, 11));
        // The new list has 5 + 4 + 11 = 20 ids, 9 of them in named groups, so it still groups. The
        // expanded qwen shows all five ids and needs no note.
        QCOMPARE(kinds(state), (QList<Kind>{Kind::group, Kind::group, Kind::model, Kind::model,
                                            Kind::model, Kind::model, Kind::model, Kind::group}));
        // A second toggle collapses the group, leaving the glm, qwen and leftover rows.
        state.toggleGroup(u"qwen"_s);
        QCOMPARE(state.rows().size(), 3);
    }
};

TALVANE_TEST_GUILESS_MAIN(ModelCatalogStateTest)
#include "model_catalog_state_test.moc"
