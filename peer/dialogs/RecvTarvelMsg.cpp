/*
 * Shows one received message and its sender in a read-only dialog. The constructor places the
 * controls by dialog units and SetSender fills the line above the text. The text itself goes from
 * m_strText into the editor at the first show, so it has to be set before then. Each resize
 * computes the layout anew.
 */
#include "peer/dialogs/RecvTarvelMsg.h"

#include "peer/dialogs/DialogUnits.h"
#include "resources/TarvelArt.h"

#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

CRecvTarvelMsg::CRecvTarvelMsg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Received Message"));
    setWindowIcon(ApplicationIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    const DialogUnits du(this);
    // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent finds
    // the controls already made.
    resize(du.Size(236, 169));
    // The template size is also the smallest, which keeps the sizes computed in resizeEvent
    // positive.
    setMinimumSize(du.Size(236, 169));

    m_groupFrom = new QGroupBox(QStringLiteral("From..."), this);
    m_groupFrom->setGeometry(du.Rect(1, 2, 235, 38));  // the title needs the room above the frame
    m_staticSender = new QLabel(this);
    m_staticSender->setObjectName(QStringLiteral("sender"));
    m_staticSender->setTextFormat(Qt::PlainText);  // a peer's name is never markup
    m_staticSender->setGeometry(du.Rect(11, 14, 163, 8));
    m_richEdit = new QTextEdit(this);
    m_richEdit->setObjectName(QStringLiteral("messageText"));
    m_richEdit->setGeometry(du.Rect(1, 45, 233, 105));
    m_richEdit->setReadOnly(true);
    m_richEdit->setAcceptRichText(false);
    m_richEdit->setLineWrapMode(QTextEdit::NoWrap);
    m_btnReplay = new QPushButton(QStringLiteral("&Replay"), this);
    m_btnReplay->setGeometry(du.Rect(31, 153, 50, 14));
    m_btnReplay->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_btnCancel->setGeometry(du.Rect(142, 153, 50, 14));

    // Neither button does more than close the dialog.
    connect(m_btnReplay, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

CRecvTarvelMsg::~CRecvTarvelMsg() = default;

void CRecvTarvelMsg::SetSender(const QString& name, const QString& address, const QDateTime& when) {
    // One arg call fills all three places in a single pass, so a name containing %2 is shown as it
    // is; chained calls would replace it.
    m_staticSender->setText(
        QStringLiteral("%1 [%2] %3").arg(name, address, when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
}

QString CRecvTarvelMsg::SenderLine() const { return m_staticSender->text(); }

void CRecvTarvelMsg::showEvent(QShowEvent* event) {
    // A dialog hidden and shown again gets this event again; the flag keeps the text from being
    // set twice.
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

// Set as plain text, so markup in a message appears as characters.
void CRecvTarvelMsg::OnInitDialog() { m_richEdit->setPlainText(m_strText); }

void CRecvTarvelMsg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The sizing frame gives the text the room; the buttons keep to the bottom.
    const DialogUnits du(this);
    const int margin = du.X(1);
    m_groupFrom->setGeometry(margin, du.Y(2), width() - 2 * margin, du.Y(38));
    m_staticSender->setGeometry(du.X(11), du.Y(14), width() - du.X(22), du.Y(8));
    // At the template height of 169 units the buttons start at 153, and the editor gets 153 - 3 -
    // 45 = 105 units, as in the constructor.
    const int buttonsTop = height() - du.Y(16);
    m_richEdit->setGeometry(margin, du.Y(45), width() - 2 * margin - du.X(1), buttonsTop - du.Y(3) - du.Y(45));
    m_btnReplay->move(du.X(31), buttonsTop);
    m_btnCancel->move(du.X(142), buttonsTop);
}
