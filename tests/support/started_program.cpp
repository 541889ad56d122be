/*
 * Prepares the environment for starting the program as a separate process and watches its output
 * for the first frame.
 */
#include "started_program.h"

#include <QDebug>
#include <QDir>

namespace talvane::test {

QProcessEnvironment programEnvironment(const QString &home)
{
    // Starting from the test's own environment keeps variables such as PATH; the inserts below
    // replace inherited values.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TALVANE_PRINT_FIRST_PAINT"), QStringLiteral("1"));
    const QDir folder(home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    return environment;
}

bool waitForFirstPaint(QProcess &program)
{
    QByteArray output;
    // Output is gathered across reads, as the marker may arrive split in two.
    while (!output.contains("first-paint")) {
        // The 30 s start afresh with each read.
        if (!program.waitForReadyRead(30000)) {
            qWarning() << "no first frame:" << program.readAllStandardError();
            return false;
        }
        output += program.readAllStandardOutput();
    }
    return true;
}

} // namespace talvane::test
