// The about box: the program's icon and title and three links.
#pragma once

#include <QDialog>

class CMyHyperLink;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // spareFolder: a private folder where the README built into the program
    // is written when none lies beside it (a copied program).
    explicit CAboutDlg(QWidget* parent = nullptr, const QString& spareFolder = QString());
    ~CAboutDlg() override;

    // Link targets: the README beside the program, else the built-in copy
    // in spareFolder, and the project's contact address.
    static QString HomePageTarget(const QString& spareFolder = QString());
    static QString HelpPageTarget(const QString& spareFolder = QString());
    static QString ContactAddress();

    CMyHyperLink* m_linkMail;
    CMyHyperLink* m_linkHome;
    CMyHyperLink* m_linkForum;

private:
    void OnInitDialog();

    QString m_spareFolder;
};
