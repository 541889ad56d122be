#pragma once

#include <QStandardPaths>
#include <QtTest>

namespace talvane::test {

/// Runs the tests of `tests`, then delivers the events still posted while the
/// test object exists (see below).
inline int runTests(QObject *tests, int argc, char *argv[])
{
    const int failures = QTest::qExec(tests, argc, argv);
    QCoreApplication::sendPostedEvents();
    return failures;
}

} // namespace talvane::test

/// Test entry points: like QTEST_MAIN / QTEST_GUILESS_MAIN (and a QGuiApplication
/// one for logic tests that need the GUI platform), but every test
/// runs with QStandardPaths' test mode, so no test touches the user's folders.
/// After the last test, the events still posted are delivered while the test
/// object exists: a coroutine that waited on a page the test closed at its end
/// resumes on a later turn of the event loop, and would otherwise never end.
#define TALVANE_TEST_GUILESS_MAIN(TestClass)                                                            \
    int main(int argc, char *argv[])                                                                    \
    {                                                                                                   \
        QStandardPaths::setTestModeEnabled(true);                                                       \
        QCoreApplication app(argc, argv);                                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                        \
        TestClass tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return talvane::test::runTests(&tc, argc, argv);                                                \
    }

#define TALVANE_TEST_GUI_MAIN(TestClass)                                                                \
    int main(int argc, char *argv[])                                                                    \
    {                                                                                                   \
        QStandardPaths::setTestModeEnabled(true);                                                       \
        QGuiApplication app(argc, argv);                                                                \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                        \
        TestClass tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return talvane::test::runTests(&tc, argc, argv);                                                \
    }

#define TALVANE_TEST_MAIN(TestClass)                                                                    \
    int main(int argc, char *argv[])                                                                    \
    {                                                                                                   \
        QStandardPaths::setTestModeEnabled(true);                                                       \
        QApplication app(argc, argv);                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                        \
        TestClass tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return talvane::test::runTests(&tc, argc, argv);                                                \
    }
