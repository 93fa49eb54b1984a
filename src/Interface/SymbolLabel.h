#pragma once

#include <QLabel>
#include <QString>

namespace tessary {

// A decorative symbol drawn when it is painted, so it takes the colour of the palette of the
// moment (a switch to dark mode included) and the screen's pixel ratio.
class SymbolLabel final : public QLabel {
public:
    SymbolLabel(const QString &symbol, int side, QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_side;
};

} // namespace tessary
