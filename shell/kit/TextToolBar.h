// Toolbar whose buttons carry a text label under their image and whose last
// place can hold a combo box. It shows no tooltips, and its buttons keep the
// enabled state last given to them.
#pragma once

#include <QMargins>
#include <QToolBar>
#include <vector>

class QAction;
class QComboBox;
class QToolButton;

class CTextToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit CTextToolBar(QWidget* parent = nullptr);
    ~CTextToolBar() override;

    // Builds the buttons of a button list (0 for a separator); with showText
    // each button is labelled with the last "\n" piece of its command string.
    virtual bool LoadToolBar(const std::vector<int>& buttons, bool showText);
    // Turns the button at a place into a separator carrying id and lays a
    // drop-down combo box over it. The box keeps its place at the end of the
    // bar: when the bar is too narrow for every button, the buttons go into
    // the overflow menu first and the box stays beside it.
    bool AddComboBox(QComboBox* combo, int place, int id, int width, int height);
    // The bar's own margins, around the buttons and the combo box.
    void SetBorders(int left, int top, int right, int bottom);

    int GetButtonCount() const { return int(m_places.size()); }
    // Command id at a place (0 for a plain separator).
    int GetItemID(int place) const;
    bool IsSeparator(int place) const;
    QAction* ActionOf(int id) const;
    QToolButton* ButtonOf(int id) const;
    QString ButtonText(int place) const;
    void EnableButton(int id, bool enable);
    bool IsButtonEnabled(int id) const;

    // The label rule: the last non-empty piece between "\n" separators.
    static QString LabelFromString(const QString& text);

signals:
    void commandTriggered(int id);

protected:
    // Gives every button the size of the largest one.
    void SizeButtons();
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

    struct Place {
        int id = 0;
        bool separator = false;
        QAction* action = nullptr;
    };
    std::vector<Place> m_places;

private:
    void ReserveComboSpace();
    void PlaceComboBox();

    // The combo box's holder is a child of the bar but no item of its
    // layout, which hides items from the end once they don't fit; the
    // bar's right margin keeps the holder's width free of buttons.
    QWidget* m_comboHolder = nullptr;
    QAction* m_comboSeparator = nullptr;
    QMargins m_borders;
};
