// "Received Message": shows a chat text that came from a peer, as plain
// text, with the sender it came from. Both buttons just close it.
#pragma once

#include <QDialog>

class QDateTime;
class QGroupBox;
class QLabel;
class QPushButton;
class QTextEdit;

class CRecvTarvelMsg : public QDialog {
    Q_OBJECT
public:
    explicit CRecvTarvelMsg(QWidget* parent = nullptr);
    ~CRecvTarvelMsg() override;

    // The sender line: its name, its address in brackets and the time.
    void SetSender(const QString& name, const QString& address, const QDateTime& when);
    QString SenderLine() const;

    // The text to show, set before the dialog is shown.
    QString m_strText;

    QGroupBox* m_groupFrom;
    QLabel* m_staticSender;
    QTextEdit* m_richEdit;
    QPushButton* m_btnReplay;
    QPushButton* m_btnCancel;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    bool m_bInitialized = false;
};
