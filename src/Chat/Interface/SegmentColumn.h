#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractScrollArea;

namespace tessary {

// Widgets stacked top to bottom at the column's width, with fixed spacing between them. Unlike a
// box layout it keeps each widget's height and place at the widths it was measured at, so when
// only the last widgets of a long message change, only those are measured and moved again.
// Its owner says which widgets changed; a change of font, palette or style measures all again.
//
// Inside a scroll area, with an estimator set, widgets far from what is shown keep an estimated
// height and are laid out only when they come near the visible part (a long finished reply shows
// its end without laying out its beginning). Until the column has been painted it takes the
// visible part to be its last screenful. When estimates above the visible part are corrected,
// the scroll area moves by the difference, so what is shown stays where it is.
class SegmentColumn : public QWidget {
    Q_OBJECT

public:
    explicit SegmentColumn(QWidget *parent = nullptr);

    void setSpacing(int spacing);
    int spacing() const { return m_spacing; }

    // Puts `widget` at `index` (or at the end when `index` is the count) as a child of the
    // column; a widget it replaces is deleted.
    void setWidget(int index, QWidget *widget);
    // Deletes the widgets from `count` on.
    void truncate(int count);
    QList<QWidget *> widgets() const { return m_widgets; }
    // The widgets from `index` on may have changed their size.
    void widgetsChanged(int index);

    // A widget's height at a width without laying it out; negative when it cannot tell.
    using Estimator = std::function<int(QWidget *widget, int width)>;
    void setEstimator(Estimator estimator);
    // Whether the widget at `index` has its measured height (rather than an estimate) at the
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
    int exactHeight(int index, int width) const;
    void invalidateFrom(int index);
    void place();
    QAbstractScrollArea *scrollArea() const;
    // The part of the column near what the scroll area shows, in the column's coordinates.
    QRect band() const;
    void measureBand();

    Estimator m_estimator;
    bool m_bandKnown = false;
    bool m_bandQueued = false;
    QList<QWidget *> m_widgets;
    int m_spacing = 0;
    // Layouts ask at a few widths (the shown one, the ideal one); each is kept.
    mutable QList<std::shared_ptr<Measure>> m_measures;
    mutable QList<int> m_hintWidths;
    mutable int m_validHintWidths = 0;
    // Widgets before this one are placed for the current width.
    int m_placed = 0;
    int m_placedWidth = -1;
};

} // namespace tessary
