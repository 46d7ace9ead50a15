// The Add File dialog: a fixed sample text that can be read, not changed.
#include "shell/kit/DocumentAdd.h"
#include "tests/shell/WindowTestSupport.h"

#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Matches the whole label and gives null when no button bears it, so a caller that clicks the
// result needs the button to exist.
QPushButton* Button(QDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

TEST(AddFileDialog, ShowsItsSampleTextReadOnly) {
    CDocumentAdd dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add File"));
    EXPECT_EQ(dialog.m_richEdit->toPlainText(), QStringLiteral("中文汉字"));
    EXPECT_TRUE(dialog.m_richEdit->isReadOnly());
    EXPECT_EQ(dialog.m_richEdit->lineWrapMode(), QTextEdit::WidgetWidth);
    dialog.show();
    dialog.m_richEdit->selectAll();
    EXPECT_EQ(dialog.m_richEdit->textCursor().selectedText(), QStringLiteral("中文汉字"));
    ClickAt(dialog.m_richEdit);
    TypeKeys(&dialog, QStringLiteral("x"));
    PressKey(&dialog, Qt::Key_Delete);
    EXPECT_EQ(dialog.m_richEdit->toPlainText(), QStringLiteral("中文汉字"));
    ASSERT_NE(Button(&dialog, QStringLiteral("OK")), nullptr);
    EXPECT_TRUE(Button(&dialog, QStringLiteral("OK"))->isDefault());
    EXPECT_NE(Button(&dialog, QStringLiteral("キャンセル")), nullptr);
}

TEST(AddFileDialog, OkAndCancelBothJustClose) {
    for (const char* text : {"OK", "キャンセル"}) {
        CDocumentAdd dialog;
        const QString label = QString::fromUtf8(text);
        QTimer::singleShot(0, &dialog, [&] { ClickAt(Button(&dialog, label)); });
        const int result = dialog.exec();
        EXPECT_EQ(result, label == QStringLiteral("OK") ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(WindowTest, AddFileCommandRunsTheDialogAndChangesNothing) {
    WriteConfig({});
    Start();
    bool shown = false;
    QTimer poll;
    // OnAddFile() does not return while its modal dialog is open, so the timer has to find and
    // close it from inside that loop. With no dialog, shown stays false.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<CDocumentAdd*>(QApplication::activeModalWidget())) {
            shown = dialog->parentWidget() == Frame();
            dialog->accept();
        }
    });
    poll.start(10);
    m_app->OnAddFile();
    EXPECT_TRUE(shown);
}
