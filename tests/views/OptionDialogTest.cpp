// The Option dialog: its pages, what Save writes and what Cancel leaves.
#include "tests/shell/WindowTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/views/IntakeStore.h"
#include "tests/views/PaneTestSupport.h"

#include "shell/kit/Resource.h"
#include "shell/kit/SetOptionDlg.h"
#include "shell/kit/ToolBar24.h"
#include "tree/DocumentDb.h"
#include "tree/view/LeftTopView.h"
#include "views/ScintillaWnd.h"
#include "views/ScintillamfcView.h"

#include <QCheckBox>
#include <QFontComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTest>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A config.xml with values the running record does not hold and parts the
// dialog knows nothing of.
const char kHandWritten[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<!-- -----Settings for Tarvel----- -->\n"
    "<Tarvel>\n"
    "    <Language checked=\"0\" />\n"
    "    <Display line=\"1\" wrap=\"1\" fold=\"0\" margin=\"0\" fontName=\"Simsun\" />\n"
    "    <p2p isRunServer=\"1\" isRunClient=\"1\" port=\"9000\" ipAddr=\"10.1.2.3\" />\n"
    "    <ipmsg isRun=\"0\" port=\"2500\" />\n"
    "    <debug userName=\"tester\" />\n"
    "</Tarvel>\n";

// On a check box's or a radio button's mark.
void Click(QWidget* w) { ClickAt(w, QPoint(4, w->height() / 2)); }

// The item rectangle is in viewport coordinates, so the click goes to the list's viewport and not
// to the list itself. Callers show the dialog first, so that the rows are laid out. Row 0 is
// Language and row 1 is Display.
void ClickPage(CSetOptionDlg& dlg, int row) {
    QListWidget* pages = dlg.m_listPages;
    ClickAt(pages->viewport(), pages->visualItemRect(pages->item(row)).center());
}

}  // namespace

// Two records take part in these tests: m_settings stands for the application's running record,
// while dlg.m_settings is the dialog's working copy. Controls change the copy at once; the running
// record changes only on Save.
class OptionDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty folder path.
        ASSERT_FALSE(m_dir.path().empty());
        // This only names the file. It does not exist until a test writes it or Save creates it,
        // which decides whether Save merges into a file or writes a new one.
        m_path = m_dir.file("config.xml");
    }
    TempDir m_dir;
    std::string m_path;
    SettingsRecord m_settings;
};

TEST_F(OptionDialogTest, OpensOnTheLanguagePageAndDisplayShowsTheSettings) {
    m_settings.language = 2;
    m_settings.display.line = 0;
    m_settings.display.wrap = 1;
    m_settings.display.margin = 1;
    m_settings.display.fold = 0;
    {
        // A throwaway dialog tells which fonts this machine offers. Entry 1 is taken because entry
        // 0 is also what an unknown name shows, so only a later index proves that the name was
        // matched.
        CSetOptionDlg probe(m_settings, m_path);
        ASSERT_GT(probe.m_comboFont->count(), 1);
        const QByteArray installed = probe.m_comboFont->itemText(1).toUtf8();
        std::strcpy(m_settings.display.fontName, installed.constData());
    }
    CSetOptionDlg dlg(m_settings, m_path);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Option");
    ASSERT_EQ(dlg.m_listPages->count(), 2);
    EXPECT_EQ(dlg.m_listPages->item(0)->text(), "Language");
    EXPECT_EQ(dlg.m_listPages->item(1)->text(), "Display");
    EXPECT_TRUE(dlg.m_listPages->item(0)->isSelected());
    // A widget reports itself visible only when its parents are shown too, so these checks tell
    // which page is in front, not merely that the controls exist.
    EXPECT_TRUE(dlg.m_radioJapanese->isVisible());
    EXPECT_TRUE(dlg.m_radioJapanese->isChecked());
    EXPECT_FALSE(dlg.m_chkLine->isVisible());
    EXPECT_FALSE(dlg.m_comboFont->isVisible());
    EXPECT_TRUE(dlg.m_btnSave->isDefault());

    ClickPage(dlg, 1);
    EXPECT_FALSE(dlg.m_radioJapanese->isVisible());
    EXPECT_FALSE(dlg.m_chkLine->isChecked());
    EXPECT_TRUE(dlg.m_chkWrap->isChecked());
    EXPECT_TRUE(dlg.m_chkMargin->isChecked());
    EXPECT_FALSE(dlg.m_chkFold->isChecked());
    EXPECT_TRUE(dlg.m_comboFont->isVisible());
    EXPECT_EQ(dlg.m_comboFont->currentIndex(), 1);
    ClickPage(dlg, 0);
    EXPECT_TRUE(dlg.m_radioEnglish->isVisible());
}

TEST_F(OptionDialogTest, AFontThatIsNotInstalledLeavesTheFirstEntryAndSaveKeepsTheSavedName) {
    std::strcpy(m_settings.display.fontName, "No Such Font 12345");
    CSetOptionDlg dlg(m_settings, m_path);
    // Entry 0 is only what the box displays. Saving must not take it for a choice by the user, or
    // opening the dialog on a machine without the font would lose the saved name.
    EXPECT_EQ(dlg.m_comboFont->currentIndex(), 0);
    dlg.show();
    PressKey(&dlg, Qt::Key_Return);  // Enter saves: Save is the default button
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_STREQ(m_settings.display.fontName, "No Such Font 12345");
    SettingsRecord reread;
    ASSERT_TRUE(reread.Load(m_path.c_str()));
    EXPECT_STREQ(reread.display.fontName, "No Such Font 12345");
}

// A name is found only as it is written: another case of an installed
// font's name is a font that is not installed.
TEST_F(OptionDialogTest, TheSavedFontIsMatchedWithItsCase) {
    // Declared outside the block because the name is needed after the probe dialog is gone.
    QString installed;
    {
        CSetOptionDlg probe(m_settings, m_path);
        ASSERT_GT(probe.m_comboFont->count(), 1);
        installed = probe.m_comboFont->itemText(1);
        // The name needs at least one lower-case letter; otherwise upper-casing gives the same
        // text and the test would prove nothing.
        ASSERT_NE(installed.toUpper(), installed);
        // Rules out a second font whose name really is the upper-case form, which would be a true
        // match.
        ASSERT_EQ(probe.m_comboFont->findText(installed.toUpper()), -1);
    }
    const QByteArray other = installed.toUpper().toUtf8();
    std::strcpy(m_settings.display.fontName, other.constData());
    CSetOptionDlg dlg(m_settings, m_path);
    EXPECT_EQ(dlg.m_comboFont->currentIndex(), 0);
    EXPECT_STREQ(dlg.m_settings.display.fontName, other.constData());
}

TEST_F(OptionDialogTest, ChoosingAFontSetsItsNameAndSaveWritesIt) {
    CSetOptionDlg dlg(m_settings, m_path);
    dlg.show();
    ClickPage(dlg, 1);
    const int shown = dlg.m_comboFont->currentIndex();
    // The Down key moves one entry on, so there must be an entry after the current one.
    ASSERT_LT(shown + 1, dlg.m_comboFont->count());
    const QString chosen = dlg.m_comboFont->itemText(shown + 1);
    ClickAt(dlg.m_comboFont);  // opens the list
    // The keys are meant for the open list. Sent too early, Return could reach the default Save
    // button instead.
    ASSERT_TRUE(WaitFor([&] { return dlg.m_comboFont->view()->isVisible(); }));
    PressKey(&dlg, Qt::Key_Down);
    PressKey(&dlg, Qt::Key_Return);
    // The list must be closed before the next steps, since an open popup would take the click
    // meant for Save.
    ASSERT_TRUE(WaitFor([&] { return !dlg.m_comboFont->view()->isVisible(); }));
    EXPECT_EQ(dlg.m_comboFont->currentText(), chosen);
    EXPECT_EQ(QString::fromUtf8(dlg.m_settings.display.fontName), chosen);
    EXPECT_NE(QString::fromUtf8(m_settings.display.fontName), chosen);  // not before Save
    ClickAt(dlg.m_btnSave);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(QString::fromUtf8(m_settings.display.fontName), chosen);
    SettingsRecord reread;
    ASSERT_TRUE(reread.Load(m_path.c_str()));
    EXPECT_EQ(QString::fromUtf8(reread.display.fontName), chosen);
}

TEST_F(OptionDialogTest, EachCheckBoxSetsItsOwnSetting) {
    m_settings.display = DisplaySettings{};
    // Margin and fold start at 0 so that a click turns each to 1. Line keeps its default, which is
    // on, so its click further down gives 0.
    m_settings.display.margin = 0;
    m_settings.display.fold = 0;
    CSetOptionDlg dlg(m_settings, m_path);
    dlg.show();
    ClickPage(dlg, 1);
    Click(dlg.m_chkMargin);
    EXPECT_EQ(dlg.m_settings.display.margin, 1);
    // Fold still being 0 after the click on margin shows that the two boxes are not wired to the
    // same field.
    EXPECT_EQ(dlg.m_settings.display.fold, 0);
    Click(dlg.m_chkFold);
    EXPECT_EQ(dlg.m_settings.display.fold, 1);
    Click(dlg.m_chkLine);
    EXPECT_EQ(dlg.m_settings.display.line, 0);
    EXPECT_EQ(m_settings.display.margin, 0);  // nothing reaches the application before Save
}

TEST_F(OptionDialogTest, CancelLeavesTheSettingsAndTheFileAsTheyWere) {
    WriteFile(m_path, kHandWritten);
    m_settings.language = 0;
    CSetOptionDlg dlg(m_settings, m_path);
    dlg.show();
    Click(dlg.m_radioEnglish);
    // The radio button has already changed the working copy, so the checks after Cancel prove that
    // a real edit was dropped.
    EXPECT_EQ(dlg.m_settings.language, 1);
    ClickAt(dlg.m_btnCancel);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(m_settings.language, 0);
    EXPECT_EQ(ReadFile(m_path), kHandWritten);
}

TEST_F(OptionDialogTest, SaveWritesOnlyTheDialogsOwnSettingsIntoTheFile) {
    WriteFile(m_path, kHandWritten);
    // The running record differs from the file where the dialog has no say.
    m_settings.isRunServer = 0;
    std::strcpy(m_settings.ipAddr, "127.0.0.1");
    CSetOptionDlg dlg(m_settings, m_path);
    dlg.show();
    Click(dlg.m_radioJapanese);
    ClickPage(dlg, 1);
    Click(dlg.m_chkFold);
    ClickAt(dlg.m_btnSave);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_settings.language, 2);
    EXPECT_EQ(m_settings.display.fold, 1);
    EXPECT_EQ(m_settings.isRunServer, 0);

    SettingsRecord reread;
    ASSERT_TRUE(reread.Load(m_path.c_str()));
    EXPECT_EQ(reread.language, 2);
    EXPECT_EQ(reread.display.fold, 1);
    // The record has 0 here and the file had 1. Reading back 1 shows that Save put its own values
    // into the existing file instead of writing out the whole record.
    EXPECT_EQ(reread.isRunServer, 1);
    EXPECT_EQ(reread.isRunClient, 1);
    EXPECT_EQ(reread.port, 9000);
    EXPECT_STREQ(reread.ipAddr, "10.1.2.3");
    EXPECT_EQ(reread.isRunIpMsg, 0);
    EXPECT_EQ(reread.ipmsgPort, 2500);
    EXPECT_STREQ(reread.userName, "tester");
    const std::string text = ReadFile(m_path);
    // The comment and the order of the elements survive as well, so the file is edited in place
    // and not built anew.
    EXPECT_NE(text.find("-----Settings for Tarvel-----"), std::string::npos);
    EXPECT_LT(text.find("<Language"), text.find("<Display"));
    EXPECT_LT(text.find("<Display"), text.find("<p2p"));
}

TEST_F(OptionDialogTest, WithoutAFileSaveWritesTheWholeRecord) {
    // The dialog has no control for this port. With no file to merge into, the value can reach the
    // disk only if the whole record is written.
    m_settings.ipmsgPort = 2600;
    CSetOptionDlg dlg(m_settings, m_path);
    dlg.OnSave();
    SettingsRecord reread;
    ASSERT_TRUE(reread.Load(m_path.c_str()));
    EXPECT_EQ(reread.ipmsgPort, 2600);
    EXPECT_STREQ(reread.display.fontName, m_settings.display.fontName);
}

TEST_F(OptionDialogTest, AFileThatCannotBeWrittenIsReportedAndTheSettingsStillApply) {
    // The parent folder is never created, so opening the file for writing fails and the system's
    // error text ends up in the message.
    const std::string path = m_dir.file("missing-folder/config.xml");
    CSetOptionDlg dlg(m_settings, path);
    dlg.m_settings.display.line = 0;
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Must be set up before OnSave, because the message box is modal and holds up the call until
    // it is answered.
    AnswerNextMessageBox(QMessageBox::Ok, &message, &icon);
    dlg.OnSave();
    EXPECT_TRUE(message.contains(QString::fromStdString(path))) << message.toStdString();
    EXPECT_TRUE(message.contains("No such file or directory")) << message.toStdString();
    EXPECT_EQ(icon, QMessageBox::Warning);
    // A failed write does not keep the dialog open: it is accepted and the running record takes
    // the new values, though nothing was stored.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_settings.display.line, 0);
}

// Drives the dialog from the real toolbar button and judges the outcome by the margin widths the
// editor reports, so the path from Save to the editor is covered too.
class OptionWindowTest : public SearchSampleWindowTest {
protected:
    // Clicks the Option button; the dialog, once it shows, gets this done to it.
    void RunOption(const std::function<void(CSetOptionDlg*)>& act) {
        // Wide enough for every button to be on the bar, none in its overflow menu.
        Frame()->resize(1600, Frame()->height());
        // Lets the toolbar lay itself out at the new width before the button's visibility is
        // checked.
        QApplication::processEvents();
        QWidget* button = Frame()->GetToolBar()->ButtonOf(ID_OPTION);
        ASSERT_TRUE(button->isVisible());
        bool shown = false;
        // Registered before the click, because the click opens a modal dialog and returns only
        // after it closes. For the same reason act has to close the dialog itself, by Save, Cancel
        // or Escape.
        WhenModal<CSetOptionDlg>([&](CSetOptionDlg* dlg) {
            shown = true;
            act(dlg);
        });
        ClickAt(button);
        // Without this check, a dialog that never opened would skip the expectations inside act
        // unnoticed.
        EXPECT_TRUE(shown);
    }
    long MarginWidth(int margin) {
        return Frame()->GetEditorPane()->GetEditor()->Send(QsciScintillaBase::SCI_GETMARGINWIDTHN, margin);
    }
};

// After Save the editor takes the settings whichever row shows, also while
// only the list row does.
TEST_F(OptionWindowTest, SaveAppliesTheDisplaySettingsToTheEditorInEveryLayout) {
    // Line numbers must start out shown, so that the first round turns them off and the second
    // turns them on again.
    ASSERT_GT(MarginWidth(0), 0);
    for (const char* node : {"Projects", "readme"}) {
        ClickAt(Tree()->viewport(), Tree()->visualItemRect(Child(Root(), node)).center());
        // The wanted state is the opposite of the present one. In the first round the width is
        // above 0, so line is false and the box gets cleared; in the second the width is 0, so
        // line is true.
        const bool line = MarginWidth(0) == 0;
        RunOption([line](CSetOptionDlg* dlg) {
            ClickPage(*dlg, 1);
            // A click toggles, so a box is clicked only when it differs from the wanted state.
            // Fold is thus switched on in the first round and left alone in the second.
            if (dlg->m_chkLine->isChecked() != line) Click(dlg->m_chkLine);
            if (!dlg->m_chkFold->isChecked()) Click(dlg->m_chkFold);
            ClickAt(dlg->m_btnSave);
        });
        EXPECT_EQ(MarginWidth(0) > 0, line) << node;
        // Margin 2 is the fold margin, 16 pixels wide while folding is on.
        EXPECT_EQ(MarginWidth(2), 16) << node;
    }
    SettingsRecord reread;
    ASSERT_TRUE(reread.Load(m_app->ConfigPath().c_str()));
    EXPECT_EQ(reread.display.fold, 1);
    EXPECT_EQ(reread.display.line, m_app->m_appSettings.display.line);
    // Cancel changes nothing.
    const long width = MarginWidth(2);
    RunOption([](CSetOptionDlg* dlg) {
        ClickPage(*dlg, 1);
        Click(dlg->m_chkFold);
        // Escape rejects a QDialog just as Cancel does, so the fold box cleared above must have no
        // effect on the editor or the running record.
        PressKey(dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(MarginWidth(2), width);
    EXPECT_EQ(m_app->m_appSettings.display.fold, 1);
}
