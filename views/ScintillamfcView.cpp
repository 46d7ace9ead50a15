/*
 * Ties the preview's editor window to the document's update hints. A show-node hint loads the
 * named document, and painting follows when the load really replaced the text. Hits are then taken
 * from the host, turned into byte ranges over the text the editor now holds, and painted in one
 * bracketed run. OnInitialUpdate has to come before the first such hint, because the editor must
 * be set up before it loads.
 */
#include "views/ScintillamfcView.h"

#include "foundation/CppSQLite3.h"
#include "shell/kit/ErrorBox.h"
#include "shell/settings/SettingsRecord.h"
#include "views/HitRanges.h"
#include "views/ScintillaWnd.h"
#include "views/ViewsHost.h"

#include <QVBoxLayout>

CScintillamfcView::CScintillamfcView(CViewsHost* host, QWidget* parent)
    : QWidget(parent), m_pHost(host), m_wndEditor(new CScintillaWnd(this)) {
    m_wndEditor->setObjectName(QStringLiteral("editor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wndEditor);
    connect(m_wndEditor, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { m_wndEditor->UpdateBraceHighlight(); });
    // The signal delivers position, modifiers and margin, while OnMarginClick takes the margin
    // first.
    connect(m_wndEditor, &QsciScintillaBase::SCN_MARGINCLICK, this,
            [this](int position, int, int margin) { m_wndEditor->OnMarginClick(margin, position); });
}

CScintillamfcView::~CScintillamfcView() = default;

void CScintillamfcView::OnInitialUpdate() {
    static const DisplaySettings defaults;
    m_wndEditor->Init(m_pHost ? m_pHost->GetDisplaySettings() : defaults);
}

void CScintillamfcView::ApplySettings() {
    if (m_pHost) m_wndEditor->ApplySettings(m_pHost->GetDisplaySettings());
}

void CScintillamfcView::OnUpdate(CDocView*, int hint, const QStringList& args) {
    if (hint != HINT_SHOW_NODE || args.isEmpty()) return;
    const QString& key = args[0];
    CScintillaWnd::LoadResult result;
    try {
        // A second argument asks for plain text by its mere presence; its value is not read.
        result = m_wndEditor->LoadDocument(key, args.size() >= 2);
    } catch (const CppSQLite3Exception& e) {
        ShowErrorBox(this, e.ErrorMessage());
        return;
    }
    m_wndEditor->ShowLineNumbers(1);
    if (result == CScintillaWnd::LoadResult::TextUnreadable) {
        // The previous text is still there: no hit of this document may land on it.
        ShowErrorBox(this, QStringLiteral("The stored text of document %1 can't be shown: its compressed block is "
                                          "missing or damaged.")
                               .arg(key)
                               .toUtf8()
                               .constData());
        return;
    }
    // Unchanged and NoRow keep the text already shown, so they add no paint to it.
    if (result == CScintillaWnd::LoadResult::Loaded) PaintHits(key);
}

void CScintillamfcView::PaintHits(const QString& docKey) {
    if (!m_pHost) return;
    const CQueryHitsList& hits = m_pHost->GetSearchHits();
    if (hits.empty()) return;
    std::vector<const CQueryHits*> records;
    records.reserve(hits.size());
    // Borrowed pointers: the host owns the records, so these must not be kept beyond this call.
    for (const auto& record : hits) records.push_back(record.get());
    const std::vector<HitRange> ranges =
        ComputeHitRanges(m_wndEditor->GetTextBuffer(), records, docKey.toStdU16String());
    if (ranges.empty()) return;
    m_wndEditor->BeginHits();
    for (const HitRange& range : ranges) m_wndEditor->HighlightRange(range.position, range.length, range.colourIndex);
    m_wndEditor->EndHits();
    if (ranges.front().position > 0) m_wndEditor->GotoPosition(ranges.front().position);
}
