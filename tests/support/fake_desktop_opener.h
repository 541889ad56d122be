#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

namespace talvane::test {

/// An "xdg-open" put first on the path while it exists, standing in for the
/// desktop's handlers: it records every address it is given and then runs a
/// shell body (by default it succeeds). Single-threaded tests only.
class FakeDesktopOpener
{
public:
    explicit FakeDesktopOpener(const QByteArray &body = "exit 0") : m_path(qgetenv("PATH"))
    {
        setBody(body);
        qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + m_path);
    }
    ~FakeDesktopOpener() { qputenv("PATH", m_path); }

    FakeDesktopOpener(const FakeDesktopOpener &) = delete;
    FakeDesktopOpener &operator=(const FakeDesktopOpener &) = delete;

    /// What the opener does after recording: "exit 3" is a desktop without a
    /// handler, "sleep 5" one whose handler stays.
    void setBody(const QByteArray &body)
    {
        QFile script(m_bin.filePath(QStringLiteral("xdg-open")));
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the fake xdg-open");
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/opened\"\n" + body
                     + "\n");
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
    }

    /// The addresses given so far, in order; each call gave exactly one.
    [[nodiscard]] QList<QUrl> opened() const
    {
        QFile log(m_bin.filePath(QStringLiteral("opened")));
        QList<QUrl> urls;
        if (!log.open(QIODevice::ReadOnly))
            return urls;
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
            if (lines.at(i) != "1")
                qFatal("xdg-open was given %s arguments", lines.at(i).constData());
            urls.append(QUrl::fromEncoded(lines.at(i + 1)));
        }
        return urls;
    }

    void clear() { QFile::remove(m_bin.filePath(QStringLiteral("opened"))); }

private:
    QTemporaryDir m_bin;
    QByteArray m_path;
};

} // namespace talvane::test
