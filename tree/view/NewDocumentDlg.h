// The New Document dialog: one file picked from disk with its name,
// extension, size and times, a title, extension and description the user may
// change; or, with Folder ticked, a folder that the File List dialog imports.
// At OK the File Name is read again: a typed path is taken as the file, and
// a path that no longer names a file (or folder) is refused with a message.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class CLeftTopView;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CNewDocumentDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNewDocumentDlg(CLeftTopView* tree, QWidget* parent = nullptr);
    ~CNewDocumentDlg() override;

    void OnBrowse();
    void OnFolderCheck();
    void OnChangeFileName();
    void OnOK();
    // The folder picker; "" when cancelled.
    QString BrowseForFolder(const QString& title);

    int m_nParentKey = 0;
    std::uint64_t m_nFileSize = 0;
    QString m_strFilePath;
    QString m_strTitle;
    QString m_strExtension;
    QString m_strDescription;
    QString m_strSavePath;

    QLineEdit* m_editFileName;
    QLineEdit* m_editUpdateTime;
    QPlainTextEdit* m_editDescribe;
    QLineEdit* m_editAccessTime;
    QLineEdit* m_editExtension;
    QPushButton* m_btnBrowse;
    QLineEdit* m_editSavePath;
    QLineEdit* m_editSize;
    QLineEdit* m_editTitle;
    QLineEdit* m_editCreateTime;
    QCheckBox* m_chkFolder;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;

private:
    void FillFromFile(const QString& path);
    void Refuse(const QString& message);

    CLeftTopView* m_pTree;
    QString m_browsedTitle;  // what Browse put into Title and Extension
    QString m_browsedExtension;
};
