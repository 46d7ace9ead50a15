#include "shell/kit/AboutDlg.h"

#include "foundation/DataDir.h"
#include "resources/TarvelArt.h"
#include "shell/kit/MyHyperLink.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString ReadmePath() {
    const QDir exeDir(QString::fromStdString(ExecutableDir()));
    for (const QString& candidate : {exeDir.filePath("README.md"), exeDir.filePath("../README.md")}) {
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    return exeDir.filePath("README.md");
}

}  // namespace

QString CAboutDlg::HomePageTarget() { return QUrl::fromLocalFile(ReadmePath()).toString(); }

QString CAboutDlg::HelpPageTarget() {
    QUrl url = QUrl::fromLocalFile(ReadmePath());
    url.setFragment(QStringLiteral("help"));
    return url.toString();
}

QString CAboutDlg::ContactAddress() { return QStringLiteral("tarvel@example.org"); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString());
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    auto* title = new QLabel(QStringLiteral("Tarvel File Manager Beta1.0"), this);

    m_linkMail = new CMyHyperLink(this);
    m_linkHome = new CMyHyperLink(this);
    m_linkForum = new CMyHyperLink(this);
    m_linkMail->setProperty("controlId", 1034);
    m_linkHome->setProperty("controlId", 1020);
    m_linkForum->setProperty("controlId", 1021);
    m_linkHome->setObjectName(QStringLiteral("linkHome"));
    m_linkForum->setObjectName(QStringLiteral("linkForum"));
    m_linkMail->setObjectName(QStringLiteral("linkMail"));

    auto* group = new QGroupBox(QStringLiteral("About Tarvel"), this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("HomePage:"), group), 0, 0);
    grid->addWidget(m_linkHome, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Online Help:"), group), 1, 0);
    grid->addWidget(m_linkForum, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("E-Mail:"), group), 2, 0);
    grid->addWidget(m_linkMail, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Written by the Tarvel project."), group), 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* head = new QHBoxLayout;
    head->addWidget(icon);
    head->addWidget(title, 1);
    head->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(group);
    setFixedSize(sizeHint().expandedTo(QSize(300, 208)));

    OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::OnInitDialog() {
    m_linkHome->SetURL(HomePageTarget());
    m_linkHome->setText(QStringLiteral("README.md"));
    m_linkForum->SetURL(HelpPageTarget());
    m_linkForum->setText(QStringLiteral("README.md, Help"));
    m_linkMail->SetURL(QStringLiteral("mailto:") + ContactAddress());
    m_linkMail->setText(ContactAddress());
}
