#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace tessary::test {

// Puts the icon theme, its fallback and its search folders back as they were when it goes, so
// a test can change them freely.
class IconThemeRestorer {
public:
    IconThemeRestorer() = default;
    ~IconThemeRestorer()
    {
        QIcon::setThemeSearchPaths(m_searchPaths);
        QIcon::setFallbackThemeName(m_fallback);
        QIcon::setThemeName(m_theme);
    }
    IconThemeRestorer(const IconThemeRestorer &) = delete;
    IconThemeRestorer &operator=(const IconThemeRestorer &) = delete;

private:
    const QString m_theme = QIcon::themeName();
    const QString m_fallback = QIcon::fallbackThemeName();
    const QStringList m_searchPaths = QIcon::themeSearchPaths();
};

} // namespace tessary::test
