/*
 * Lets the user edit the language and display settings on a private copy, m_settings, shown as two
 * pages that share one group box. Clicks write to the copy at once, and ShowPage fills the
 * controls from it, so edits survive switching pages. Save moves the copy into the application's
 * record and then has that record write itself to the configuration file; Cancel leaves both
 * untouched. The dialog holds the record by reference, so the record must outlive it.
 */
#include "shell/kit/SetOptionDlg.h"

#include "foundation/Utf8.h"
#include "resources/TarvelArt.h"
#include "shell/kit/Resource.h"

#include <QCheckBox>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Each list item carries its page number under this role, so the captions and row order can change
// without touching ShowPage.
constexpr int kPageRole = Qt::UserRole;

}  // namespace

CSetOptionDlg::CSetOptionDlg(SettingsRecord& appSettings, std::string configPath, QWidget* parent)
    : QDialog(parent), m_appSettings(appSettings), m_configPath(std::move(configPath)) {
    // Only these two parts are copied here and copied back by OnSave; the rest of the
    // application's record is never changed through this dialog.
    m_settings.language = appSettings.language;
    m_settings.display = appSettings.display;

    setWindowTitle(QStringLiteral("Option"));
    setWindowIcon(ApplicationIcon());
    setModal(true);

    m_listPages = new QListWidget(this);
    m_listPages->setObjectName(QStringLiteral("pages"));
    m_listPages->setIconSize(QSize(16, 16));
    m_listPages->setFixedWidth(130);

    // The shared parent makes the three radio buttons exclusive, so checking one clears the other
    // two.
    auto* group = new QGroupBox(QStringLiteral("Setting"), this);
    m_radioEnglish = new QRadioButton(QStringLiteral("English"), group);
    m_radioChinese = new QRadioButton(QStringLiteral("Chinese"), group);
    m_radioJapanese = new QRadioButton(QStringLiteral("Japanese"), group);
    m_chkLine = new QCheckBox(QStringLiteral("Show Line Number"), group);
    m_chkWrap = new QCheckBox(QStringLiteral("Wrap"), group);
    m_chkMargin = new QCheckBox(QStringLiteral("Margin"), group);
    m_chkFold = new QCheckBox(QStringLiteral("Fold"), group);
    m_labelFont = new QLabel(QStringLiteral("Font:"), group);
    m_comboFont = new QFontComboBox(group);
    // Without free typing, the current text is an entry of the font list.
    m_comboFont->setEditable(false);
    m_radioEnglish->setObjectName(QStringLiteral("english"));
    m_radioChinese->setObjectName(QStringLiteral("chinese"));
    m_radioJapanese->setObjectName(QStringLiteral("japanese"));
    m_chkLine->setObjectName(QStringLiteral("line"));
    m_chkWrap->setObjectName(QStringLiteral("wrap"));
    m_chkMargin->setObjectName(QStringLiteral("margin"));
    m_chkFold->setObjectName(QStringLiteral("fold"));
    m_comboFont->setObjectName(QStringLiteral("font"));

    // Both pages lie in one grid: language in rows 0 to 2, display in rows 3 to 7. Hidden widgets
    // take no room, so either page starts at the top, and the stretch in row 8 takes up the
    // remaining height.
    auto* settingLayout = new QGridLayout(group);
    settingLayout->addWidget(m_radioEnglish, 0, 0, 1, 2);
    settingLayout->addWidget(m_radioChinese, 1, 0, 1, 2);
    settingLayout->addWidget(m_radioJapanese, 2, 0, 1, 2);
    settingLayout->addWidget(m_chkLine, 3, 0, 1, 2);
    settingLayout->addWidget(m_chkWrap, 4, 0, 1, 2);
    settingLayout->addWidget(m_chkMargin, 5, 0, 1, 2);
    settingLayout->addWidget(m_chkFold, 6, 0, 1, 2);
    settingLayout->addWidget(m_labelFont, 7, 0);
    settingLayout->addWidget(m_comboFont, 7, 1);
    settingLayout->setColumnStretch(1, 1);
    settingLayout->setRowStretch(8, 1);

    m_btnSave = new QPushButton(QStringLiteral("Save"), this);
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnSave->setObjectName(QStringLiteral("save"));
    m_btnCancel->setObjectName(QStringLiteral("cancel"));
    m_btnSave->setDefault(true);
    m_btnSave->setAutoDefault(true);

    auto* body = new QHBoxLayout;
    body->addWidget(m_listPages);
    body->addWidget(group, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnSave);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(528, 452);

    connect(m_btnSave, &QPushButton::clicked, this, &CSetOptionDlg::OnSave);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // clicked fires for the user's action but not for setChecked, so filling the controls in
    // ShowPage does not write back into m_settings.
    for (QRadioButton* radio : {m_radioEnglish, m_radioChinese, m_radioJapanese})
        connect(radio, &QRadioButton::clicked, this, &CSetOptionDlg::OnLanguage);
    for (QCheckBox* check : {m_chkLine, m_chkWrap, m_chkMargin, m_chkFold})
        connect(check, &QCheckBox::clicked, this, &CSetOptionDlg::OnDisplayCheck);
    // Only a choice of the user's changes the font, not the fill or the
    // selection of the saved face.
    connect(m_comboFont, &QComboBox::activated, this, &CSetOptionDlg::OnFontChange);
    connect(m_listPages, &QListWidget::itemClicked, this, &CSetOptionDlg::OnListClick);

    // Runs last because it needs the copied settings and every control in place.
    OnInitDialog();
}

CSetOptionDlg::~CSetOptionDlg() = default;

void CSetOptionDlg::OnInitDialog() {
    m_listPages->clear();
    const struct {
        const char* text;
        int image;
        int page;
    } pages[] = {{"Language", 3, 0}, {"Display", 4, 1}};
    // The image number picks the icon and is separate from the page number: "Display" uses image 4
    // but opens page 1.
    for (const auto& page : pages) {
        auto* item = new QListWidgetItem(TreeStripIcon(page.image), QString::fromLatin1(page.text), m_listPages);
        item->setData(kPageRole, page.page);
    }
    m_listPages->setCurrentRow(0);
    m_listPages->scrollToItem(m_listPages->item(0));

    if (m_comboFont->count() > 0) m_comboFont->setCurrentIndex(0);
    const int saved = m_comboFont->findText(QString::fromUtf8(m_settings.display.fontName),
                                            Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A saved face missing from the list gives -1 and leaves the first font showing, while
    // m_settings keeps the saved name until the user picks another.
    if (saved >= 0) m_comboFont->setCurrentIndex(saved);

    // Selecting the row in code does not emit itemClicked, so the first page has to be shown
    // explicitly.
    ShowPage(0);
}

void CSetOptionDlg::ShowPage(int page) {
    if (page != 0 && page != 1) return;
    // The stored numbers do not follow the order on screen: 0 is Chinese, 1 English, 2 Japanese.
    // Another value checks no button and stays in the copy until the user clicks one.
    switch (m_settings.language) {
    case 0:
        m_radioChinese->setChecked(true);
        break;
    case 1:
        m_radioEnglish->setChecked(true);
        break;
    case 2:
        m_radioJapanese->setChecked(true);
        break;
    default:
        break;
    }
    const bool language = page == 0;
    for (QWidget* w : {static_cast<QWidget*>(m_radioEnglish), static_cast<QWidget*>(m_radioChinese),
                       static_cast<QWidget*>(m_radioJapanese)})
        w->setVisible(language);
    if (!language) {
        m_chkLine->setChecked(m_settings.display.line != 0);
        m_chkWrap->setChecked(m_settings.display.wrap != 0);
        m_chkMargin->setChecked(m_settings.display.margin != 0);
        m_chkFold->setChecked(m_settings.display.fold != 0);
    }
    for (QWidget* w :
         {static_cast<QWidget*>(m_chkLine), static_cast<QWidget*>(m_chkWrap), static_cast<QWidget*>(m_chkMargin),
          static_cast<QWidget*>(m_chkFold), static_cast<QWidget*>(m_labelFont), static_cast<QWidget*>(m_comboFont)})
        w->setVisible(!language);
}

void CSetOptionDlg::OnListClick(QListWidgetItem* item) {
    if (item) ShowPage(item->data(kPageRole).toInt());
}

void CSetOptionDlg::OnLanguage() {
    if (m_radioChinese->isChecked()) m_settings.language = 0;
    if (m_radioEnglish->isChecked()) m_settings.language = 1;
    if (m_radioJapanese->isChecked()) m_settings.language = 2;
}

// One click stores the state of all four boxes. That relies on ShowPage(1) having loaded them
// first, which holds because they are visible only on that page; otherwise unloaded boxes would
// overwrite saved flags with 0.
void CSetOptionDlg::OnDisplayCheck() {
    m_settings.display.line = m_chkLine->isChecked() ? 1 : 0;
    m_settings.display.fold = m_chkFold->isChecked() ? 1 : 0;
    m_settings.display.margin = m_chkMargin->isChecked() ? 1 : 0;
    m_settings.display.wrap = m_chkWrap->isChecked() ? 1 : 0;
}

void CSetOptionDlg::OnFontChange() {
    // The view passed below points into this array, so it has to stay alive through the copy.
    const QByteArray face = m_comboFont->currentText().toUtf8();
    CopyTextField(m_settings.display.fontName, std::string_view(face.constData(), size_t(face.size())));
}

// The record is updated before the file is written, so a failed write costs only persistence: the
// user gets a warning and the dialog still ends as accepted.
void CSetOptionDlg::OnSave() {
    m_appSettings.language = m_settings.language;
    m_appSettings.display = m_settings.display;
    std::string cause;
    if (!m_appSettings.SaveLanguageAndDisplay(m_configPath.c_str(), &cause)) {
        // The running program keeps the new settings; the file could not take them.
        QMessageBox box(QMessageBox::Warning, ApplicationName(),
                        QStringLiteral("The settings could not be saved to %1: %2.\nThey apply until the program ends.")
                            .arg(QString::fromStdString(m_configPath), QString::fromStdString(cause)),
                        QMessageBox::Ok, this);
        // The path and cause can hold characters that Qt would otherwise take for markup. Both are
        // filled in by a single arg call, so a "%2" inside the path is not replaced by the cause.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    accept();
}
