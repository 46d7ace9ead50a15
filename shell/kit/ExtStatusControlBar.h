// Status bar of identified panes that can be added, removed and can host a
// child window each.
#pragma once

#include <QPointer>
#include <QStatusBar>
#include <QString>
#include <vector>

class QLabel;

class CExtStatusControlBar : public QStatusBar {
    Q_OBJECT
public:
    struct PaneInfo {
        int id = 0;
        int style = 0;
        int width = 0;
        QString text;
    };

    explicit CExtStatusControlBar(QWidget* parent = nullptr);
    ~CExtStatusControlBar() override;

    bool SetIndicators(const std::vector<int>& ids);
    int CommandToIndex(int id) const;  // -1 when absent
    int GetItemID(int index) const;    // 0 when out of range
    int GetCount() const { return int(m_panes.size()); }
    bool SetPaneText(int index, const QString& text);
    QString GetPaneText(int index) const;
    bool GetPaneInfo(int index, PaneInfo* info) const;
    bool SetPaneInfo(int index, const PaneInfo& info);

    // Refused for an index below 0 or above the count, or an id present already.
    bool AddIndicator(int index, int id);
    // Refused when the id is absent or it is the last pane.
    bool RemoveIndicator(int id);
    // The window takes the pane's place (a window attached before to it is
    // destroyed; one attached to another pane moves here) and is destroyed
    // with the bar or with its pane. Refused for an absent id or no window.
    bool AddPaneControl(QWidget* window, int id);

    void SetMinHeight(int height);
    QWidget* PaneWidget(int index) const;

private:
    struct Pane {
        PaneInfo info;
        QLabel* label = nullptr;
        // Guarded: a window destroyed by its owner gives the pane back its label.
        QPointer<QWidget> control;
    };
    static QString IndicatorText(int id);
    QLabel* MakeLabel(const Pane& pane);
    void DestroyControl(Pane& pane);
    void Relayout();

    std::vector<Pane> m_panes;
};
