#pragma once

#include "GalleryBrowserModel.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>

#include <functional>

namespace tessary {

// A scrolled grid (or list: one column) of many tiles that builds tile widgets only for the rows
// on screen and half a screen above and below, reusing them as it scrolls. The grid is one Tab
// stop with a current tile: the arrow keys, Home, End and the page keys move it, Return opens
// it, Space selects it, Delete asks to delete, and Menu or Shift+F10 opens its actions.
class GalleryTileView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    struct Delegate {
        std::function<QWidget *(QWidget *parent)> make;
        // Shows item `index` in a tile made by `make`, marked current or not.
        std::function<void(QWidget *tile, int index, bool current)> bind;
        // Columns that fit a width (already without the padding), and a tile's height at a
        // column width.
        std::function<int(double width)> columns;
        std::function<int(int columnWidth)> tileHeight;
    };

    static constexpr int padding = 12;

    explicit GalleryTileView(Delegate delegate, QWidget *parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    // Rows inserted and removed, in order: a built tile stays with its item, and so does the
    // current one; a current item removed leaves the place to the item after it (the one
    // before at the end). Every tile is bound again, as each tells its place among the rest.
    void applyChanges(const QList<GalleryBrowser::RowChange> &changes);
    void setSpacing(int horizontal, int vertical);
    // Lays the tiles out again (the columns or the heights changed) and binds every built tile.
    void relayout();
    void rebindAll();

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    int columnCount() const { return m_columns; }
    // The item a built tile shows, or -1.
    int indexOf(const QWidget *tile) const;
    QWidget *tileAt(int index) const { return m_built.value(index); }
    QList<int> builtIndexes() const;
    int madeTileCount() const { return m_made; }
    void scrollToIndex(int index);

    QSize sizeHint() const override;

Q_SIGNALS:
    void activated(int index);
    void toggleRequested(int index);
    void deleteRequested(int index);
    void menuRequested(int index, const QPoint &globalPosition);
    void currentIndexChanged(int index);
    // The items that have tiles now changed.
    void builtChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateGeometryValues();
    void placeTiles();
    QRect itemRect(int index) const;

    Delegate m_delegate;
    int m_count = 0;
    int m_current = -1;
    int m_columns = 1;
    int m_columnWidth = 0;
    int m_rowHeight = 0;
    bool m_relayoutQueued = false;
    int m_hSpacing = 12;
    int m_vSpacing = 12;
    int m_made = 0;
    QHash<int, QWidget *> m_built;
    QList<QWidget *> m_spare;
};

} // namespace tessary
