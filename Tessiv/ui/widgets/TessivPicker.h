#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace tessiv {

class TessivPickerList;

// A pop-up picker of one entry in the theme's look: the current entry on a
// raised card with an up-down chevron; pressing it (or Space, Return, Alt+Down)
// opens the list of entries under it, where the entry under the pointer or
// the arrow keys is highlighted with the theme's accent and the current one
// carries a check mark. Choosing an entry emits `activated`.
class TessivPicker : public QWidget {
    Q_OBJECT
    // What a reader of the screen sees on the closed picker.
    Q_PROPERTY(QString visibleText READ currentText)

public:
    static constexpr int kHeight = 30;
    static constexpr int kRadius = 8;
    static constexpr int kHorizontalPadding = 12;
    static constexpr int kChevronWidth = 10;

    explicit TessivPicker(QWidget* parent = nullptr);
    ~TessivPicker() override;

    void addItem(const QString& text, const QVariant& value = {});
    void addItems(const QStringList& texts);
    void clear();
    int count() const { return static_cast<int>(m_items.size()); }
    QString itemText(int index) const;
    QVariant itemData(int index) const;
    int findData(const QVariant& value) const;
    int findText(const QString& text) const;

    // -1 when nothing is chosen.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QString currentText() const { return itemText(m_current); }
    // The current entry as the closed picker draws it: shortened with an
    // ellipsis only when the picker is laid out narrower than its size hint.
    QString shownText() const;
    QVariant currentData() const { return itemData(m_current); }

    void showPopup();
    void hidePopup();
    // The open list, or null while it is closed.
    QWidget* popup() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user chose an entry (also the one already current).
    void activated(int index);
    void currentIndexChanged(int index);
    void currentTextChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class TessivPickerList;
    struct Item {
        QString text;
        QVariant data;
    };
    void choose(int index);
    // The width of the longest entry in the picker's font, rounded up so that
    // a label given that width is never shortened.
    int widestText() const;
    QRectF labelRect() const;

    QList<Item> m_items;
    int m_current = -1;
    QPointer<TessivPickerList> m_list;
};

// The open list of a picker: a pop-up window drawn on the palette's panel,
// one row per entry. Scrolls by wheel and keys when the entries do not fit.
class TessivPickerList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 28;
    static constexpr int kInset = 5;
    static constexpr int kMaximumRows = 10;

    explicit TessivPickerList(TessivPicker* picker);

    // The row the pointer or the keys point at; -1 for none.
    int highlighted() const { return m_highlighted; }
    void setHighlighted(int index);
    int firstShown() const { return m_first; }
    // The entry drawn at a point of the list, or -1.
    int indexAt(const QPoint& point) const;
    QRect rowRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int shownRows() const;
    void scrollTo(int index);

    TessivPicker* m_picker;
    int m_highlighted = -1;
    int m_first = 0;
};

}  // namespace tessiv
