#pragma once

#include "VideoInterfaceEnvironment.h"
#include "VideoPresentation.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSlider;

namespace tessary {

class VideoClipDetail;
class VideoClipPosterView;
class VideoViewModel;

// The finished clips as a grid of tiles with a count and "Clear Videos…", a search field, the
// tile size (kept in the user defaults, shared by every place that shows the gallery), a
// selection bar and one confirmation for every deletion. A poster opens the clip's detail
// sheet. It has no scroll area of its own: its host places it in one.
class VideoGalleryView final : public QWidget {
    Q_OBJECT

public:
    VideoGalleryView(VideoViewModel &model, VideoInterfaceEnvironment environment, QWidget *parent = nullptr);
    ~VideoGalleryView() override;

    QList<VideoClip> filteredClips() const;
    const QSet<QUuid> &selection() const { return m_selection; }
    const std::optional<QUuid> &selected() const { return m_selected; }
    const std::optional<VideoClipDeletion> &pendingDeletion() const { return m_pendingDeletion; }
    double thumbnailPoints() const { return m_thumbnailPoints; }
    int columnCount() const { return m_columns; }

    void setMasksImages(bool masks);
    void setQuery(const QString &query);
    void setSelected(const QUuid &id, bool selected);
    void selectAllShown();
    void deselectAll();
    void requestDeletion(VideoClipDeletion deletion);
    void confirmDeletion(const VideoClipDeletion &deletion);
    void openClip(const QUuid &id);
    void exportClip(const VideoClip &clip);

    QPointer<QMessageBox> deletionConfirmation() const { return m_confirmation; }
    QPointer<VideoClipDetail> detail() const { return m_detail; }
    VideoClipPosterView *posterView(const QUuid &id) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Tile;

    void refresh();
    void refreshError();
    void refreshTiles();
    void placeTiles();
    void refreshSelectionBar();
    void libraryChanged();
    void privateModeChanged();
    void closeDetail();
    void setThumbnailPoints(double points);
    Tile *makeTile(const VideoClip &clip);

    VideoViewModel &m_model;
    VideoInterfaceEnvironment m_environment;
    QString m_query;
    QSet<QUuid> m_selection;
    std::optional<QUuid> m_selected;
    std::optional<VideoClipDeletion> m_pendingDeletion;
    double m_thumbnailPoints = VideoPresentation::thumbnailDefault;
    bool m_masksImages = false;
    bool m_libraryChangePending = false;
    int m_columns = 1;
    QList<QUuid> m_shownIDs;
    QSet<QUuid> m_libraryIDs;
    QHash<QUuid, Tile *> m_tiles;

    QLabel *m_title;
    QPushButton *m_clearAll;
    QLineEdit *m_search;
    QSlider *m_size;
    QLabel *m_sizeLabel;
    QPushButton *m_selectAll;
    QPushButton *m_deselectAll;
    QPushButton *m_deleteSelected;
    QLabel *m_selectedCount;
    QLabel *m_error;
    QWidget *m_grid;
    QGridLayout *m_gridLayout;
    QWidget *m_empty;
    QLabel *m_emptyTitle;
    QLabel *m_emptyDescription;
    QPointer<QMessageBox> m_confirmation;
    QPointer<VideoClipDetail> m_detail;
};

} // namespace tessary
