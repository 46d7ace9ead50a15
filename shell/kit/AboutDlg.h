// The about box: the program's icon and title and three links.
#pragma once

#include <QDialog>

class CMyHyperLink;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // Link targets: the README beside the program (or one folder up) and
    // the project's contact address.
    static QString HomePageTarget();
    static QString HelpPageTarget();
    static QString ContactAddress();

    CMyHyperLink* m_linkMail;
    CMyHyperLink* m_linkHome;
    CMyHyperLink* m_linkForum;

private:
    void OnInitDialog();
};
