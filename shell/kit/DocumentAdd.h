// The Add File dialog: one read-only text box with a fixed sample text. The
// application runs it for its Add File command, which nothing reaches; it
// stores and changes nothing.
#pragma once

#include <QDialog>

class QTextEdit;

class CDocumentAdd : public QDialog {
    Q_OBJECT
public:
    explicit CDocumentAdd(QWidget* parent = nullptr);
    ~CDocumentAdd() override;

    QTextEdit* m_richEdit;

private:
    void OnInitDialog();
};
