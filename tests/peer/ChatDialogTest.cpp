// The two chat dialogs on their own.
#include "peer/dialogs/RecvTarvelMsg.h"
#include "peer/dialogs/SendTarvelMsg.h"
#include "tests/support/UserInput.h"
#include "tests/support/WhenModal.h"

#include <QApplication>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs action on the dialog once it is shown modally.
void WhenShown(QDialog* dialog, std::function<void()> action) {
    // exec() blocks the test, so the action must be queued before it and run from the dialog's own
    // event loop. The timer polls until the dialog is visible.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (!dialog->isVisible()) return;
        // Stopped before the action runs, because the action may open a nested modal loop in which
        // the timer would fire again.
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// A widget's geometry is relative to its parent, so this is right only for direct children of the
// dialog.
bool Inside(const QWidget* child, const QWidget* dialog) { return dialog->rect().contains(child->geometry()); }

}  // namespace

TEST(SendTarvelMsgTest, SendTakesTheTypedTextAndCancelLeavesItEmpty) {
    const struct {
        QString typed;
        bool send;
        int result;
        QString text;
    } cases[] = {
        {"", true, QDialog::Accepted, ""},
        {"hello\nworld", true, QDialog::Accepted, "hello\nworld"},
        {"<b>not bold</b>", true, QDialog::Accepted, "<b>not bold</b>"},
        {"typed", false, QDialog::Rejected, ""},
    };
    for (const auto& c : cases) {
        CSendTarvelMsg dialog;
        WhenShown(&dialog, [&] {
            ClickAt(dialog.m_richEdit);
            TypeKeys(&dialog, c.typed);
            ClickAt(c.send ? dialog.m_btnSend : dialog.m_btnCancel);
        });
        EXPECT_EQ(dialog.exec(), c.result) << c.typed.toStdString();
        EXPECT_EQ(dialog.m_strText, c.text);
    }
}

TEST(SendTarvelMsgTest, TextLongerThanAMessageHoldsIsRefusedAndTheDialogStays) {
    CSendTarvelMsg dialog;
    QString warning;
    WhenShown(&dialog, [&] {
        ClickAt(dialog.m_richEdit);
        TypeKeys(&dialog, QString(128, QChar(0x4E2D)));  // 384 bytes in UTF-8
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            warning = box->text();
            // Shortened to 85 characters (255 bytes), it goes.
            QTimer::singleShot(0, [&] {
                ClickAt(dialog.m_richEdit);
                PressKey(&dialog, Qt::Key_End, Qt::ControlModifier);
                for (int i = 0; i < 128 - 85; ++i) PressKey(&dialog, Qt::Key_Backspace);
                ClickAt(dialog.m_btnSend);
            });
            ASSERT_FALSE(box->buttons().isEmpty());
            ClickAt(box->buttons().first());
        });
        ClickAt(dialog.m_btnSend);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(warning.contains("384 bytes")) << warning.toStdString();
    EXPECT_EQ(dialog.m_strText.size(), 85);
}

TEST(SendTarvelMsgTest, ControlsFollowTheTemplate) {
    CSendTarvelMsg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Send Message");
    EXPECT_EQ(dialog.m_btnSend->text(), "&Send");
    EXPECT_TRUE(dialog.m_btnSend->isDefault());
    EXPECT_EQ(dialog.m_btnCancel->text(), "&Cancel");
    EXPECT_EQ(dialog.m_listUsers->count(), 0);
    EXPECT_FALSE(dialog.m_richEdit->acceptRichText());
    // The list type is spelled out because the four pointers have different widget types and no
    // common one could be deduced.
    for (const QWidget* w : std::initializer_list<const QWidget*>{dialog.m_listUsers, dialog.m_richEdit,
                                                                  dialog.m_btnSend, dialog.m_btnCancel})
        EXPECT_TRUE(Inside(w, &dialog));
    EXPECT_LT(dialog.m_listUsers->geometry().bottom(), dialog.m_richEdit->geometry().top());
    EXPECT_LT(dialog.m_richEdit->geometry().bottom(), dialog.m_btnSend->geometry().top());
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // a fixed frame
}

TEST(RecvTarvelMsgTest, ShowsTheTextAndTheSenderAsPlainText) {
    CRecvTarvelMsg dialog;
    dialog.m_strText = "<b>first</b> line\nsecond line";
    dialog.SetSender("<i>beta</i>", "127.0.0.2:4000", QDateTime(QDate(2024, 5, 6), QTime(12, 30, 5)));
    dialog.show();
    EXPECT_EQ(dialog.m_richEdit->toPlainText(), "<b>first</b> line\nsecond line");
    EXPECT_EQ(dialog.m_richEdit->document()->blockCount(), 2);
    EXPECT_TRUE(dialog.m_richEdit->isReadOnly());
    EXPECT_EQ(dialog.m_staticSender->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.SenderLine(), "<i>beta</i> [127.0.0.2:4000] 2024-05-06 12:30:05");
    EXPECT_EQ(dialog.m_groupFrom->title(), "From...");
    EXPECT_EQ(dialog.windowTitle(), "Received Message");

    // Replay only closes it.
    ClickAt(dialog.m_btnReplay);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
}

TEST(RecvTarvelMsgTest, ResizingGivesTheTextTheRoomAndKeepsTheButtonsBelow) {
    CRecvTarvelMsg dialog;
    dialog.show();
    const QSize small = dialog.size();
    dialog.resize(small * 2);
    // The text field must become wider than the whole dialog was before, which a field of fixed
    // width could not do.
    EXPECT_GT(dialog.m_richEdit->width(), small.width());
    EXPECT_TRUE(Inside(dialog.m_btnReplay, &dialog));
    EXPECT_TRUE(Inside(dialog.m_richEdit, &dialog));
    EXPECT_LT(dialog.m_richEdit->geometry().bottom(), dialog.m_btnReplay->geometry().top());
    // The button has to move down with the frame: its lower edge must lie in the bottom quarter of
    // the enlarged dialog.
    EXPECT_GT(dialog.m_btnReplay->geometry().bottom(), dialog.height() * 3 / 4);
}
