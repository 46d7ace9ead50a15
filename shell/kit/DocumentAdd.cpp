/*
 * Builds a modal dialog with a text box above OK and Cancel buttons. The constructor creates the
 * widgets and then calls OnInitDialog, which sets the text, the wrapping and the margins. Both
 * buttons just end the dialog, with different result codes.
 */
#include "shell/kit/DocumentAdd.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

CDocumentAdd::CDocumentAdd(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add File"));
    setModal(true);
    m_richEdit = new QTextEdit(this);
    m_richEdit->setObjectName(QStringLiteral("richEdit"));
    m_richEdit->setProperty("controlId", 1000);
    // Both scroll bars stay visible even when the text fits, so the text area does not change
    // width as content grows.
    m_richEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_richEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    // The buttons are connected directly to the dialog, so the button box serves for placing them
    // by role and its own signals are not used.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_richEdit, 1);
    layout->addWidget(buttons);
    resize(507, 296);  // 338 x 182 dialog units
    // Needs m_richEdit to exist, so it runs after the widgets are made.
    OnInitDialog();
}

CDocumentAdd::~CDocumentAdd() = default;

void CDocumentAdd::OnInitDialog() {
    // Lines wrap at the box's right edge.
    m_richEdit->setLineWrapMode(QTextEdit::WidgetWidth);
    m_richEdit->setPlainText(QStringLiteral("中文汉字"));
    // Blocks typing by the user; setPlainText and the format changes made in code still work.
    m_richEdit->setReadOnly(true);
    // The text keeps 4 pixels from the left edge and 10 from the right.
    QTextFrame* root = m_richEdit->document()->rootFrame();
    // frameFormat returns a copy, so the new margins take effect only once setFrameFormat stores
    // it back.
    QTextFrameFormat format = root->frameFormat();
    format.setLeftMargin(4);
    format.setRightMargin(10);
    root->setFrameFormat(format);
}
