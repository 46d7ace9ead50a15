/*
 * Builds the New Document dialog and turns what the user enters into member values that can be
 * read after the dialog is accepted. Browse fills the fields from a picked file and remembers the
 * title and extension it derived. OK probes the path afresh and then takes one of two ways: a
 * ticked Folder box hands the path to the file list dialog, otherwise the fields are copied into
 * the members. A refused path shows a message and leaves the dialog open. The stored path and the
 * remembered title and extension link the two steps, letting OK tell a browsed path from a typed
 * one.
 */
#include "tree/view/NewDocumentDlg.h"

#include "resources/TarvelArt.h"
#include "shell/kit/ErrorBox.h"
#include "tree/DocumentIntake.h"
#include "tree/LocalFile.h"
#include "tree/view/FilePrview.h"
#include "tree/view/LeftTopView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// An invalid time gives an empty string, so a file system that records no creation time leaves
// that field blank.
QString Time(const QDateTime& time) {
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Only the last component of the path is split. Both results are written unconditionally, so
// neither pointer may be null.
void SplitName(const QString& path, QString* title, QString* extension) {
    std::u16string name, ext;
    SplitDocumentPath(DecodeNativeName(LastPathComponent(Native(path))), &name, &ext);
    *title = QString::fromStdU16String(name);
    *extension = QString::fromStdU16String(ext);
}

}  // namespace

// The widgets get a Qt parent, directly or through the layouts, and are deleted with the dialog.
// The tree is only borrowed and may be null.
CNewDocumentDlg::CNewDocumentDlg(CLeftTopView* tree, QWidget* parent) : QDialog(parent), m_pTree(tree) {
    setWindowTitle(QStringLiteral("New Document"));
    setWindowIcon(ApplicationIcon());
    setModal(true);

    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_btnOK = new QPushButton(QStringLiteral("OK"), this);
    m_btnOK->setDefault(true);
    // File Name starts empty and textChanged has not fired yet, so OK must be switched off by hand
    // here.
    m_btnOK->setEnabled(false);
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_editFileName = edit("fileName");
    m_editUpdateTime = edit("updateTime");
    m_editDescribe = new QPlainTextEdit(this);
    m_editDescribe->setObjectName(QStringLiteral("describe"));
    m_editAccessTime = edit("accessTime");
    m_editExtension = edit("extension");
    m_btnBrowse = new QPushButton(QStringLiteral("..."), this);
    m_editSavePath = edit("savePath");
    m_editSize = edit("size");
    m_editSize->setAlignment(Qt::AlignRight);
    m_editTitle = edit("title");
    m_editCreateTime = edit("createTime");
    m_chkFolder = new QCheckBox(QStringLiteral("Folder"), this);

    connect(m_btnOK, &QPushButton::clicked, this, &CNewDocumentDlg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnBrowse, &QPushButton::clicked, this, &CNewDocumentDlg::OnBrowse);
    // The clicked signal comes from the user's click, not from setChecked: code that ticks the box
    // must call OnFolderCheck itself.
    connect(m_chkFolder, &QCheckBox::clicked, this, &CNewDocumentDlg::OnFolderCheck);
    // textChanged also fires for setText, so a path filled in by Browse enables OK by the same
    // route as a typed one.
    connect(m_editFileName, &QLineEdit::textChanged, this, &CNewDocumentDlg::OnChangeFileName);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("File Name:"), this));
    fileRow->addWidget(m_editFileName, 1);
    fileRow->addWidget(m_btnBrowse);
    fileRow->addWidget(m_chkFolder);

    auto* attributes = new QGroupBox(QStringLiteral("Attribute"), this);
    auto* grid = new QGridLayout(attributes);
    const auto label = [attributes](const char* text) { return new QLabel(QString::fromUtf8(text), attributes); };
    grid->addWidget(label("Title:"), 0, 0);
    grid->addWidget(m_editTitle, 0, 1);
    grid->addWidget(label("Extension:"), 0, 2);
    grid->addWidget(m_editExtension, 0, 3);
    grid->addWidget(label("Size:"), 1, 0);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_editSize, 1);
    sizeRow->addWidget(label("(byte)"));
    grid->addLayout(sizeRow, 1, 1);
    grid->addWidget(label("Save Path:"), 1, 2);
    grid->addWidget(m_editSavePath, 1, 3);
    grid->addWidget(label("Create Time:"), 2, 0);
    grid->addWidget(m_editCreateTime, 2, 1);
    grid->addWidget(label("Update Time:"), 2, 2);
    grid->addWidget(m_editUpdateTime, 2, 3);
    grid->addWidget(label("Access Time:"), 3, 0);
    grid->addWidget(m_editAccessTime, 3, 1);
    grid->addWidget(label("Describe:"), 4, 0, Qt::AlignTop);
    grid->addWidget(m_editDescribe, 4, 1, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOK);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addWidget(attributes, 1);
    layout->addLayout(buttons);
    resize(518, 293);  // 345 x 180 dialog units
}

CNewDocumentDlg::~CNewDocumentDlg() = default;

// Only existence is tested here, for files and folders alike; whether the kind matches the Folder
// box is decided in OnOK.
void CNewDocumentDlg::OnChangeFileName() {
    const QString text = m_editFileName->text();
    m_btnOK->setEnabled(!text.isEmpty() && QFileInfo::exists(text));
}

// The fields are locked but keep their text, and unticking unlocks them. Describe stays editable
// because a folder import takes the description too.
void CNewDocumentDlg::OnFolderCheck() {
    const bool folder = m_chkFolder->isChecked();
    for (QLineEdit* e : {m_editTitle, m_editSavePath, m_editExtension, m_editUpdateTime, m_editCreateTime, m_editSize,
                         m_editAccessTime})
        e->setReadOnly(folder);
}

QString CNewDocumentDlg::BrowseForFolder(const QString& title) {
    QFileDialog dialog(this, title);
    dialog.setObjectName(QStringLiteral("browseFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
}

void CNewDocumentDlg::OnBrowse() {
    if (m_chkFolder->isChecked()) {
        const QString folder = BrowseForFolder(QStringLiteral("Select Folder:"));
        // A cancelled picker leaves the name as it was.
        if (!folder.isEmpty()) m_editFileName->setText(folder);
        return;
    }
    QFileDialog dialog(this, QString(), QString(), QStringLiteral("All Files (*)"));
    dialog.setObjectName(QStringLiteral("browseFile"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // Override cursors form a stack: each set needs its own restore, so an early return must not
    // be put between the two calls.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FillFromFile(dialog.selectedFiles().value(0));
    QApplication::restoreOverrideCursor();
}

// The path stored here is what OnOK later compares with File Name to see whether the user typed
// another one.
void CNewDocumentDlg::FillFromFile(const QString& path) {
    const QFileInfo info(path);
    m_strFilePath = path;
    m_editFileName->setText(path);
    // Clamped before the cast, since a negative size would wrap to a huge unsigned number: -1
    // would become 18446744073709551615.
    m_nFileSize = std::uint64_t(std::max<qint64>(info.size(), 0));
    SplitName(path, &m_browsedTitle, &m_browsedExtension);
    m_editTitle->setText(m_browsedTitle);
    m_editUpdateTime->setText(Time(info.lastModified()));
    m_editCreateTime->setText(Time(info.birthTime()));
    m_editAccessTime->setText(Time(info.lastRead()));
    m_editSize->setText(QString::number(m_nFileSize));
    m_editExtension->setText(m_browsedExtension);
}

// The temporary UTF-8 array lives until the call returns, so the pointer must not be kept beyond
// it.
void CNewDocumentDlg::Refuse(const QString& message) { ShowErrorBox(this, message.toUtf8().constData()); }

// Runs accept() only at the end of a successful path; each refusal returns first, so the user can
// correct the entry and press OK again.
void CNewDocumentDlg::OnOK() {
    const QString path = m_editFileName->text();
    const LocalStatus status = ProbeLocalPath(Native(path));
    const QString quoted = QLatin1Char('"') + path + QLatin1Char('"');
    if (m_chkFolder->isChecked()) {
        if (status.kind == LocalKind::kMissing)
            return Refuse(QStringLiteral("The folder %1 does not exist.").arg(quoted));
        if (status.kind != LocalKind::kFolder) return Refuse(QStringLiteral("%1 is not a folder.").arg(quoted));
        m_strFilePath = path;
        m_strDescription = m_editDescribe->toPlainText();
        // The list dialog receives its folder, description and parent key before exec, which
        // blocks until it is closed.
        CFilePrview list(m_pTree, this);
        list.m_strFolder = m_strFilePath;
        list.m_strDescription = m_strDescription;
        list.m_nParentKey = m_nParentKey;
        // Only an import that ran ends this dialog; a cancelled list leaves it open.
        if (list.exec() != QDialog::Accepted) return;
        // Set before accept(), so the flag is already there when the caller's exec returns.
        if (m_pTree) m_pTree->m_bFolderImported = true;
        accept();
        return;
    }
    switch (status.kind) {
    case LocalKind::kFile:
        break;
    case LocalKind::kMissing:
        return Refuse(QStringLiteral("The file %1 does not exist.").arg(quoted));
    case LocalKind::kFolder:
        return Refuse(QStringLiteral("%1 is a folder: tick Folder to import it.").arg(quoted));
    case LocalKind::kUnreadable:
        // Both values go into one arg call, which replaces them in a single pass; with chained
        // calls a path containing "%2" would be altered by the second.
        return Refuse(QStringLiteral("The file %1 cannot be read: %2.").arg(quoted, QString::fromUtf8(status.error)));
    case LocalKind::kOther:
        return Refuse(QStringLiteral("%1 is not a regular file.").arg(quoted));
    }
    QString title = m_editTitle->text();
    QString extension = m_editExtension->text();
    if (path != m_strFilePath) {
        // A typed path is the file to store; what Browse filled in belonged
        // to another file, so those fields follow the typed one.
        QString typedTitle, typedExtension;
        SplitName(path, &typedTitle, &typedExtension);
        // Say Browse set the title to "a" and the user then types the path of "b": a title still
        // "a" or empty becomes "b", while one edited to "Report" stays. With an unchanged browsed
        // path this block is skipped, so a title the user emptied stays empty.
        if (title.isEmpty() || title == m_browsedTitle) title = typedTitle;
        if (extension.isEmpty() || extension == m_browsedExtension) extension = typedExtension;
        m_strFilePath = path;
    }
    // The size of the file as it is now, not as it was when browsed.
    m_nFileSize = status.size;
    // The size and time fields are not read back; the size comes from the probe above.
    m_strTitle = title;
    m_strExtension = extension;
    m_strDescription = m_editDescribe->toPlainText();
    m_strSavePath = m_editSavePath->text();
    accept();
}
