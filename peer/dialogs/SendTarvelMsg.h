// "Send Message": the user types a chat text for a peer. The dialog only
// collects the text; the tree hands it to the peer client.
#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;
class QTextEdit;

class CSendTarvelMsg : public QDialog {
    Q_OBJECT
public:
    explicit CSendTarvelMsg(QWidget* parent = nullptr);
    ~CSendTarvelMsg() override;

    // The longest text a chat message carries, in UTF-8 bytes.
    static constexpr int kMaxTextBytes = 255;

    // "&Send": takes the typed text and ends the dialog with Accepted; a
    // text longer than a message holds is refused with a message instead.
    void OnOK();

    QListWidget* m_listUsers;  // stays empty
    QTextEdit* m_richEdit;
    QPushButton* m_btnSend;
    QPushButton* m_btnCancel;
    // The typed text, empty until "&Send" is pressed.
    QString m_strText;
};
