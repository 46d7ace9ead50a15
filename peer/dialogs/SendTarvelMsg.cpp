/*
 * Builds a modal dialog of fixed size with a list, a plain-text editor and two buttons, placed in
 * dialog units. Send goes to OnOK, which measures the text and either keeps the dialog open or
 * stores the text in m_strText and accepts. Cancel goes straight to QDialog::reject and leaves
 * m_strText as it was, so a caller should check for Accepted before using the text.
 */
#include "peer/dialogs/SendTarvelMsg.h"

#include "foundation/Utf8.h"
#include "peer/dialogs/DialogUnits.h"
#include "resources/TarvelArt.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

CSendTarvelMsg::CSendTarvelMsg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Send Message"));
    setWindowIcon(ApplicationIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    const DialogUnits du(this);
    setFixedSize(du.Size(240, 214));

    m_listUsers = new QListWidget(this);
    m_listUsers->setGeometry(du.Rect(2, 7, 235, 89));
    m_richEdit = new QTextEdit(this);
    m_richEdit->setObjectName(QStringLiteral("messageText"));
    m_richEdit->setGeometry(du.Rect(2, 98, 235, 99));
    // Formatted text that is pasted in arrives as plain text, so nothing shown here is lost in
    // toPlainText().
    m_richEdit->setAcceptRichText(false);
    m_richEdit->setLineWrapMode(QTextEdit::NoWrap);
    m_btnSend = new QPushButton(QStringLiteral("&Send"), this);
    m_btnSend->setGeometry(du.Rect(31, 198, 50, 14));
    m_btnSend->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_btnCancel->setGeometry(du.Rect(137, 198, 50, 14));
    setTabOrder(m_listUsers, m_richEdit);
    setTabOrder(m_richEdit, m_btnSend);
    setTabOrder(m_btnSend, m_btnCancel);
    m_richEdit->setFocus();

    connect(m_btnSend, &QPushButton::clicked, this, &CSendTarvelMsg::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

CSendTarvelMsg::~CSendTarvelMsg() = default;

void CSendTarvelMsg::OnOK() {
    const QString text = m_richEdit->toPlainText();
    // The limit counts UTF-8 bytes, not characters: 255 ASCII letters fit, but 128 letters of two
    // bytes each make 256 and are refused.
    const size_t bytes = ToUtf8(text.toStdU16String()).size();
    if (bytes > static_cast<size_t>(kMaxTextBytes)) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The message is too long: it takes %1 bytes, and a message holds at most "
                                            "%2. Please shorten it.")
                                 .arg(bytes)
                                 .arg(kMaxTextBytes));
        return;
    }
    // Stored before accept(), so the text is in place when the caller learns of the result.
    m_strText = text;
    accept();
}
