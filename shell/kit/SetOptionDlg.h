// The Option dialog: the user-interface language and the editor's display
// settings (line numbers, wrap, margin, fold, font). Save writes them into
// the application's settings record and into config.xml, whose other
// settings stay as the file holds them; Cancel changes nothing.
#pragma once

#include "shell/settings/SettingsRecord.h"

#include <QDialog>
#include <string>

class QCheckBox;
class QFontComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

class CSetOptionDlg : public QDialog {
    Q_OBJECT
public:
    // configPath: where Save writes config.xml.
    CSetOptionDlg(SettingsRecord& appSettings, std::string configPath, QWidget* parent = nullptr);
    ~CSetOptionDlg() override;

    // Page 0 language, 1 display; any other number does nothing.
    void ShowPage(int page);
    void OnLanguage();
    void OnDisplayCheck();
    void OnFontChange();
    void OnSave();

    // The dialog's own copy of the language and display members.
    struct Values {
        int language = 0;
        DisplaySettings display;
    };
    Values m_settings;

    QListWidget* m_listPages;
    QPushButton* m_btnSave;
    QPushButton* m_btnCancel;
    QRadioButton* m_radioEnglish;
    QRadioButton* m_radioChinese;
    QRadioButton* m_radioJapanese;
    QCheckBox* m_chkLine;
    QCheckBox* m_chkWrap;
    QCheckBox* m_chkMargin;
    QCheckBox* m_chkFold;
    QLabel* m_labelFont;
    QFontComboBox* m_comboFont;

private:
    void OnInitDialog();
    void OnListClick(QListWidgetItem* item);

    SettingsRecord& m_appSettings;
    std::string m_configPath;
};
