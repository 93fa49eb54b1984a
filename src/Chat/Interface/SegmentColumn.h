#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>
#include <limits>
#include <memory>

class QAbstractScrollArea;

namespace tessary {

// A column of entries stacked top to bottom at the column's width, with fixed spacing between
// them. Its owner says how many entries there are, makes the widget of one when the column asks,
// and says which entries changed. Unlike a box layout it keeps each entry's height and place at
// the widths it was measured at, so when only the last entries of a long message change, only
// those are measured and moved again. A change of font, palette or style measures all again.
//
// Inside a scroll area, entries far from what is shown have no widget: they keep an estimated
// (or an earlier measured) height, and their widgets are made when they come near the visible
// part and deleted again when they are far from it (unless one holds the keyboard focus). A long
// finished reply shows its end without making or laying out its beginning. Until the column has
// been painted it takes the visible part to be its last screenful. When estimates above the
// visible part are corrected, the scroll area moves by the difference, so what is shown stays
// where it is. Outside a scroll area every entry has its widget.
class SegmentColumn : public QWidget {
    Q_OBJECT

public:
    struct Source {
        // A new widget for an entry; the column owns it.
        std::function<QWidget *(int index)> make;
        // An entry's height at a width without making or laying out its widget; negative when
        // it cannot tell.
        std::function<int(int index, int width)> estimate;
        // The gap before an entry that goes on from the one before it (a long block cut in
        // pieces) instead of the spacing; negative for an entry that does not.
        std::function<int(int index)> joinedGap;
    };

    explicit SegmentColumn(QWidget *parent = nullptr);

    void setSource(Source source);
    void setSpacing(int spacing);
    int spacing() const { return m_spacing; }

    // Entries from `count` on go, with their widgets; new ones are added at the end.
    void setCount(int count);
    int count() const { return int(m_widgets.size()); }
    // The entries from `index` on may have changed their size. With `remake`, their widgets are
    // deleted, to be made afresh when needed; without, their owner has updated them.
    void entriesChanged(int index, bool remake = false);
    // The entries from `index` on changed, and their owner found them as tall as before at the
    // column's width: nothing is measured or placed again. Their heights at other widths may
    // have changed, and the layouts around the column keep some, so those hear of it when the
    // column is next shown at another width; a change at a new width is told at once, so what
    // they kept before it goes. True when it was told as entriesChanged does.
    bool entriesChangedInPlace(int index);

    // An entry's widget, or null while it has none (outside a scroll area it is made when asked
    // for).
    QWidget *widgetAt(int index) const;
    // The entry's widget if it has one now; never makes one.
    QWidget *existingWidgetAt(int index) const
    {
        return index >= 0 && index < m_widgets.size() ? m_widgets[index] : nullptr;
    }
    // The entries' widgets that exist, in order.
    QList<QWidget *> widgets() const;
    // Whether the entry at `index` has its measured height (rather than an estimate) at the
    // current width.
    bool isMeasured(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Heights and tops at one width; the first `valid` entries are current; `exact` tells a
    // measured height from an estimate.
    struct Measure {
        int width = -1;
        int valid = 0;
        QList<int> heights;
        QList<qint64> tops;
        QList<bool> exact;
    };
    // Shared, so that a caller keeps its entry alive through a layout that measures other
    // widths and evicts it from the cache.
    std::shared_ptr<Measure> measured(int width) const;
    QWidget *widget(int index) const;
    bool hasItsWidth() const;
    int exactHeight(int index, int width) const;
    int gapBefore(int index) const;
    void invalidateFrom(int index);
    void place();
    // Deletes the widgets far from what is shown.
    void dropFarWidgets(const Measure &measure);
    QAbstractScrollArea *scrollArea() const;
    // The part of the column near what the scroll area shows, in the column's coordinates.
    QRect band() const;
    // The first entry whose bottom reaches `y`.
    static qsizetype firstReaching(const Measure &measure, qint64 y);
    void measureBand();
    // Measures every layout from here up to the scroll area's viewport again now, rather than a
    // posted request a level at a time, so that the area places what holds this column before
    // the next paint.
    void tellScrollArea(QAbstractScrollArea &area);

    Source m_source;
    bool m_bandKnown = false;
    bool m_bandQueued = false;
    mutable QList<QWidget *> m_widgets;
    // The indexes of the entries that have widgets, in no order.
    mutable QList<int> m_made;
    int m_spacing = 0;
    // Layouts ask at a few widths (the shown one, the ideal one); each is kept.
    mutable QList<std::shared_ptr<Measure>> m_measures;
    // Each entry's ideal width, and the widest up to it.
    mutable QList<int> m_hintWidths;
    mutable QList<int> m_widestHint;
    mutable int m_validHintWidths = 0;
    // Entries before this one are placed for the current width.
    int m_placed = 0;
    int m_placedWidth = -1;
    // The height the column's entries took when it was last placed in a scroll area.
    int m_placedHeight = -1;
    // The width at which the layouts around the column last heard of a change, and the first
    // entry changed in place since.
    int m_toldWidth = -1;
    int m_changedInPlace = std::numeric_limits<int>::max();
};

} // namespace tessary
