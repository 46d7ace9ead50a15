/*
 * Relays updates between views through a list of pointers it does not own. Adding a view sets its
 * m_pDocument, and removal or the document's end clears it, so a view must be removed before it is
 * deleted.
 */
#include "shell/kit/TarvelGUIDoc.h"

#include <algorithm>

CTarvelGUIDoc::~CTarvelGUIDoc() {
    for (CDocView* view : m_views) view->m_pDocument = nullptr;
}

void CTarvelGUIDoc::AddView(CDocView* view) {
    if (std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CTarvelGUIDoc::RemoveView(CDocView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    if (view->m_pDocument == this) view->m_pDocument = nullptr;
}

void CTarvelGUIDoc::UpdateAllViews(CDocView* sender, int hint, const QStringList& args) {
    // A view may add or remove views while it handles the update.
    const std::vector<CDocView*> views = m_views;
    for (CDocView* view : views) {
        if (view == sender) continue;
        // Only the pointer is compared, so a view removed during this round is skipped without
        // being touched.
        if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) continue;
        view->OnUpdate(sender, hint, args);
    }
}
