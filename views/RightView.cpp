#include "views/RightView.h"

CRightView::CRightView(QWidget* parent) : QListWidget(parent) {}

CRightView::~CRightView() = default;

void CRightView::OnUpdate(CDocView*, int, const QStringList&) {}

void CRightView::ShowSearchResults() {}
