/*
 * Runs the attachment file picker once to a choice and once to a cancel, and checks the list of
 * files its future delivers. The dialog is looked up as a child of the parent widget, driven from
 * code, and must be gone again after answering.
 */
#include "chat/widgets/attachment_file_dialog.h"

#include "test_main.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>

#include <optional>

using namespace talvane;

class AttachmentFileDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answer_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    // The picker hands back the chosen file (or none) once the dialog closes.
    void answer()
    {
        QFETCH(bool, accept);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("note.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();

        QWidget parent;
        parent.show();
        // Tells "no answer yet" apart from an empty list, which is the answer on cancel.
        std::optional<QStringList> answer;
        selectAttachmentFile(&parent).then([&answer](QStringList files) { answer = files; });
        auto *dialog = parent.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        if (accept) {
            dialog->selectFile(file.fileName());
            // QFileDialog declares accept() protected, so the call goes through QDialog; being
            // virtual, it still runs the file dialog's version.
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, accept ? QStringList{file.fileName()} : QStringList());
        QTRY_VERIFY(!parent.findChild<QFileDialog *>());
    }
};

TALVANE_TEST_MAIN(AttachmentFileDialogTest)
#include "attachment_file_dialog_test.moc"
