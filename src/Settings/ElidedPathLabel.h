#pragma once

#include <QLabel>

namespace tessary {

// A path on at most a given number of lines, cut in the middle when it is longer, so both its
// start and its file name stay in view. The whole path is its tooltip and accessible name, and
// it can be selected and copied whole.
class ElidedPathLabel final : public QLabel {
    Q_OBJECT

public:
    ElidedPathLabel(const QString &path, int maximumLines, QWidget *parent = nullptr);

    QString path() const { return m_path; }
    // The lines shown at a width.
    QStringList linesAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void relayout();

    QString m_path;
    int m_maximumLines;
};

} // namespace tessary
