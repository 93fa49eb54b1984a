#pragma once

#include <QLabel>
#include <QString>

namespace tessary {

// A decorative symbol drawn when it is painted, so it takes the colour of the palette of the
// moment (a switch to dark mode included) and the screen's pixel ratio. Its side follows the
// app's text size: `side` is the side at 100 %.
class SymbolLabel final : public QLabel {
public:
    SymbolLabel(const QString &symbol, int side, QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The side drawn now, at the text size of the window it is in.
    int side() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_symbol;
    int m_side;
};

} // namespace tessary
