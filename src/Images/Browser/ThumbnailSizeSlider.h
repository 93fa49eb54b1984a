#pragma once

#include <QSlider>

namespace tessary {

class UserDefaults;

// The thumbnail size of a gallery, 120 to 960 points, kept in the user defaults under its own
// key: screen readers hear its size name ("Small" … "1 per row") after its name. A stored size
// outside the range is left as it is until the slider moves.
class ThumbnailSizeSlider final : public QSlider {
    Q_OBJECT

public:
    ThumbnailSizeSlider(UserDefaults *defaults, QString key, double defaultPoints, QWidget *parent = nullptr);

    // The stored size (not clamped).
    double points() const { return m_points; }
    void setPoints(double points);
    QString valueText() const;

Q_SIGNALS:
    void pointsChanged(double points);

private:
    UserDefaults *m_defaults;
    QString m_key;
    double m_points;
};

} // namespace tessary
