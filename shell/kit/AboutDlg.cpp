/*
 * Builds the about box and points its three links at the README, its help section and a mail
 * address. The constructor creates and lays out the widgets, then OnInitDialog fills in the link
 * targets and captions. The README's location is worked out anew for each target, so building the
 * box may write the built-in copy into the spare folder. Opening a target is left to CMyHyperLink.
 */
#include "shell/kit/AboutDlg.h"

#include "foundation/DataDir.h"
#include "resources/TarvelArt.h"
#include "shell/kit/MyHyperLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The README beside the program (the build and the install put it there);
// else the copy built into the program, written into the spare folder, so
// the help links work wherever the program runs from.
QString ReadmePath(const QString& spareFolder) {
    const QString beside = QDir(QString::fromStdString(ExecutableDir())).filePath(QStringLiteral("README.md"));
    // With no spare folder there is nowhere to put a copy, so the path beside the program is
    // returned even when no file is there.
    if (QFileInfo(beside).isFile() || spareFolder.isEmpty()) return beside;
    const QString copy = QDir(spareFolder).filePath(QStringLiteral("README.md"));
    // The copy is written once; later calls that find it reuse it, so the home and help links
    // share one file.
    if (!QFileInfo::exists(copy)) QFile::copy(QStringLiteral(":/help/README.md"), copy);
    return copy;
}

}  // namespace

QString CAboutDlg::HomePageTarget(const QString& spareFolder) {
    // Going through QUrl turns the path into a file URL, the form the link hands to the desktop.
    return QUrl::fromLocalFile(ReadmePath(spareFolder)).toString();
}

QString CAboutDlg::HelpPageTarget(const QString& spareFolder) {
    QUrl url = QUrl::fromLocalFile(ReadmePath(spareFolder));
    // The fragment is set on the URL and not added to the path, where fromLocalFile would treat
    // the # as part of the file name.
    url.setFragment(QStringLiteral("help"));
    return url.toString();
}

QString CAboutDlg::ContactAddress() { return QStringLiteral("tarvel@example.org"); }

CAboutDlg::CAboutDlg(QWidget* parent, const QString& spareFolder) : QDialog(parent), m_spareFolder(spareFolder) {
    setWindowTitle(QString());
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    auto* title = new QLabel(QStringLiteral("Tarvel File Manager Beta1.0"), this);

    m_linkMail = new CMyHyperLink(this);
    m_linkHome = new CMyHyperLink(this);
    m_linkForum = new CMyHyperLink(this);
    // CMyHyperLink reads this property and sends it with linkClicked when it is set to notify its
    // parent, so the three numbers must stay distinct.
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
    // As the default button, OK also answers the Enter key.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* head = new QHBoxLayout;
    head->addWidget(icon);
    head->addWidget(title, 1);
    head->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(group);
    // The box cannot be resized; it takes the layout's preferred size, but at least 300 by 208 in
    // each direction.
    setFixedSize(sizeHint().expandedTo(QSize(300, 208)));

    // Must come after the links are created, since it writes to all three.
    OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::OnInitDialog() {
    m_linkHome->SetURL(HomePageTarget(m_spareFolder));
    m_linkHome->setText(QStringLiteral("README.md"));
    m_linkForum->SetURL(HelpPageTarget(m_spareFolder));
    m_linkForum->setText(QStringLiteral("README.md, Help"));
    // The mailto: scheme makes the desktop open a mail program; the caption shows the bare
    // address.
    m_linkMail->SetURL(QStringLiteral("mailto:") + ContactAddress());
    m_linkMail->setText(ContactAddress());
}
