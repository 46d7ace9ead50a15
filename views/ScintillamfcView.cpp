#include "views/ScintillamfcView.h"

CScintillamfcView::CScintillamfcView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
}

CScintillamfcView::~CScintillamfcView() = default;

void CScintillamfcView::OnUpdate(CDocView*, int, const QStringList&) {}

void CScintillamfcView::ApplySettings() {}
