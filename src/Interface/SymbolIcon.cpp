#include "SymbolIcon.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <optional>

namespace tessary {

namespace {

QColor colour(QIcon::Mode mode)
{
    const QPalette palette = QGuiApplication::palette();
    switch (mode) {
    case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case QIcon::Normal:
    case QIcon::Active:
        break;
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}

// Symbolic theme icons are drawn in one dark grey whatever the colour scheme; this engine
// tints the theme's drawing with the palette's text colour at the time it is drawn, so the
// icons stay readable in dark mode and follow a change of scheme.
class PaletteSymbolIconEngine final : public QIconEngine {
public:
    explicit PaletteSymbolIconEngine(QIcon themeIcon)
        : m_themeIcon(std::move(themeIcon))
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : qreal(1);
        const QPixmap tinted = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, tinted);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap = m_themeIcon.pixmap(size, scale, QIcon::Normal, state);
        if (pixmap.isNull())
            return pixmap;
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour(mode));
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_themeIcon.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_themeIcon.availableSizes(mode, state);
    }
    QString iconName() override { return m_themeIcon.name(); }
    bool isNull() override { return m_themeIcon.isNull(); }
    QString key() const override { return QStringLiteral("PaletteSymbolIconEngine"); }
    QIconEngine *clone() const override { return new PaletteSymbolIconEngine(m_themeIcon); }

private:
    QIcon m_themeIcon;
};

// The symbols whose absence from a theme would leave a control without any mark, drawn on a
// 24-unit grid in the palette's text colour.
enum class DrawnSymbol {
    xmark,
    pin,
    pinFill,
    plus,
    circle,
    checkmarkCircleFill,
    trash,
    docOnDoc,
    photo,
    arrowUp,
    arrowDown
};

std::optional<DrawnSymbol> drawnSymbol(const QString &symbol)
{
    static const QHash<QString, DrawnSymbol> symbols{
        {QStringLiteral("xmark"), DrawnSymbol::xmark},
        {QStringLiteral("pin"), DrawnSymbol::pin},
        {QStringLiteral("pin.fill"), DrawnSymbol::pinFill},
        {QStringLiteral("plus"), DrawnSymbol::plus},
        {QStringLiteral("circle"), DrawnSymbol::circle},
        {QStringLiteral("checkmark.circle.fill"), DrawnSymbol::checkmarkCircleFill},
        {QStringLiteral("trash"), DrawnSymbol::trash},
        {QStringLiteral("doc.on.doc"), DrawnSymbol::docOnDoc},
        {QStringLiteral("photo"), DrawnSymbol::photo},
        // Drawn as a pair: the theme's "go-down" is a chevron, and it has no up arrow to match.
        {QStringLiteral("arrow.up"), DrawnSymbol::arrowUp},
        {QStringLiteral("arrow.down"), DrawnSymbol::arrowDown},
    };
    const auto it = symbols.constFind(symbol);
    if (it == symbols.cend())
        return std::nullopt;
    return *it;
}

void drawSymbol(QPainter &painter, DrawnSymbol symbol, const QColor &color)
{
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case DrawnSymbol::xmark:
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case DrawnSymbol::pin:
    case DrawnSymbol::pinFill: {
        // A push pin leaning to the right: head, collar and needle.
        QPainterPath head;
        head.moveTo(9, 4);
        head.lineTo(15, 4);
        head.lineTo(14, 10);
        head.lineTo(17.5, 14);
        head.lineTo(6.5, 14);
        head.lineTo(10, 10);
        head.closeSubpath();
        if (symbol == DrawnSymbol::pinFill)
            painter.setBrush(color);
        painter.drawPath(head);
        painter.drawLine(QPointF(12, 14), QPointF(12, 21));
        break;
    }
    case DrawnSymbol::plus:
        painter.drawLine(QPointF(12, 5), QPointF(12, 19));
        painter.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case DrawnSymbol::circle:
        painter.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        break;
    case DrawnSymbol::arrowUp:
    case DrawnSymbol::arrowDown: {
        // A shaft with its head at the end it points to.
        const double tip = symbol == DrawnSymbol::arrowUp ? 5 : 19;
        const double base = symbol == DrawnSymbol::arrowUp ? 11 : 13;
        painter.drawLine(QPointF(12, 5), QPointF(12, 19));
        painter.drawLine(QPointF(12, tip), QPointF(6.5, base));
        painter.drawLine(QPointF(12, tip), QPointF(17.5, base));
        break;
    }
    case DrawnSymbol::checkmarkCircleFill: {
        // The tick is cut out of the disc, so it shows whatever lies behind.
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 9.5, 9.5);
        QPainterPath tick;
        tick.moveTo(7.5, 12.5);
        tick.lineTo(10.5, 15.5);
        tick.lineTo(16.5, 9);
        QPainterPathStroker stroker;
        stroker.setWidth(2);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(disc.subtracted(stroker.createStroke(tick)));
        break;
    }
    case DrawnSymbol::trash:
        painter.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
        painter.drawPolyline(QPolygonF{QPointF(9.5, 6.5), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(14.5, 6.5)});
        painter.drawPolyline(QPolygonF{QPointF(6.5, 6.5), QPointF(7.5, 20), QPointF(16.5, 20), QPointF(17.5, 6.5)});
        painter.drawLine(QPointF(10.5, 10), QPointF(10.5, 16.5));
        painter.drawLine(QPointF(13.5, 10), QPointF(13.5, 16.5));
        break;
    case DrawnSymbol::docOnDoc:
        painter.drawRoundedRect(QRectF(8.5, 8.5, 11, 12), 2, 2);
        painter.drawPolyline(QPolygonF{QPointF(5, 15.5), QPointF(5, 4), QPointF(15, 4)});
        break;
    case DrawnSymbol::photo:
        painter.drawRoundedRect(QRectF(3.5, 5.5, 17, 13), 2, 2);
        painter.drawPolyline(QPolygonF{QPointF(5.5, 16.5), QPointF(10, 11.5), QPointF(13, 14.5), QPointF(15, 12.5),
                                       QPointF(18.5, 16.5)});
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(15.5, 9), 1.5, 1.5);
        break;
    }
}

// A symbol the theme lacks, drawn at any size in the palette's colour of the moment.
class DrawnSymbolIconEngine final : public QIconEngine {
public:
    explicit DrawnSymbolIconEngine(DrawnSymbol symbol, QString name)
        : m_symbol(symbol)
        , m_name(std::move(name))
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        painter->scale(side / 24, side / 24);
        drawSymbol(*painter, m_symbol, colour(mode));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap((QSizeF(size) * scale).toSize());
        if (pixmap.isNull())
            return pixmap;
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(0, 0), pixmap.size()), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QString iconName() override { return m_name; }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("DrawnSymbolIconEngine"); }
    QIconEngine *clone() const override { return new DrawnSymbolIconEngine(m_symbol, m_name); }

private:
    DrawnSymbol m_symbol;
    QString m_name;
};

} // namespace

QIcon symbolIcon(const QString &symbol)
{
    // Symbolic icons of the freedesktop naming scheme, present in Adwaita and Breeze.
    static const QHash<QString, QString> themeNames{
        {QStringLiteral("plus.forwardslash.minus"), QStringLiteral("accessories-calculator-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("preferences-system-time-symbolic")},
        {QStringLiteral("cloud.sun"), QStringLiteral("weather-few-clouds-symbolic")},
        {QStringLiteral("books.vertical"), QStringLiteral("accessories-dictionary-symbolic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("globe"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("chat-message-new-symbolic")},
        {QStringLiteral("bubble.left"), QStringLiteral("chat-message-new-symbolic")},
        {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("video"), QStringLiteral("camera-video-symbolic")},
        {QStringLiteral("photo.stack"), QStringLiteral("emblem-photos-symbolic")},
        {QStringLiteral("book.pages"), QStringLiteral("accessories-dictionary-symbolic")},
        {QStringLiteral("waveform"), QStringLiteral("audio-volume-high-symbolic")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        // A tile's View and Save…: without a mark their tool buttons fall back to cut text.
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen-symbolic")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("video.badge.plus"), QStringLiteral("camera-video-symbolic")},
        {QStringLiteral("ellipsis"), QStringLiteral("view-more-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("checklist"), QStringLiteral("checkbox-checked-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("view-dual-symbolic")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password-symbolic")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("eye.slash.fill"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("eye.slash.circle"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("eye"), QStringLiteral("view-reveal-symbolic")},
        {QStringLiteral("text.book.closed"), QStringLiteral("accessories-dictionary-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("pan-end-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("accessibility"), QStringLiteral("preferences-desktop-accessibility-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("key"), QStringLiteral("dialog-password-symbolic")},
        {QStringLiteral("shield"), QStringLiteral("security-low-symbolic")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("hand.raised"), QStringLiteral("action-unavailable-symbolic")},
        {QStringLiteral("link"), QStringLiteral("insert-link-symbolic")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-browser-symbolic")},
        {QStringLiteral("memorychip"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("rectangle.3.group"), QStringLiteral("view-grid-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("pan-start-symbolic")},
        {QStringLiteral("arrow.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("circle"), QStringLiteral("radio-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("cpu"), QStringLiteral("system-run-symbolic")},
        {QStringLiteral("eject"), QStringLiteral("media-eject-symbolic")},
        {QStringLiteral("lock"), QStringLiteral("system-lock-screen-symbolic")},
        {QStringLiteral("heart"), QStringLiteral("emblem-favorite-symbolic")},
        {QStringLiteral("gauge.with.dots.needle.33percent"), QStringLiteral("power-profile-power-saver-symbolic")},
        {QStringLiteral("gauge.with.dots.needle.67percent"), QStringLiteral("power-profile-balanced-symbolic")},
        {QStringLiteral("gauge.with.dots.needle.100percent"), QStringLiteral("power-profile-performance-symbolic")},
        {QStringLiteral("gauge.with.dots.needle.bottom.50percent"), QStringLiteral("power-profile-balanced-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("text.page"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("object-flip-horizontal-symbolic")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("checkmark.square"), QStringLiteral("checkbox-checked-symbolic")},
        {QStringLiteral("cloud.sun.fill"), QStringLiteral("weather-few-clouds-symbolic")},
        {QStringLiteral("photo.badge.exclamationmark"), QStringLiteral("image-missing-symbolic")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("aspectratio"), QStringLiteral("zoom-fit-best-symbolic")},
        {QStringLiteral("clock.badge.exclamationmark"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-system-symbolic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("media-playlist-repeat-symbolic")},
        {QStringLiteral("arrow.turn.up.right"), QStringLiteral("mail-forward-symbolic")},
        {QStringLiteral("network"), QStringLiteral("network-workgroup-symbolic")},
        {QStringLiteral("photo.badge.plus"), QStringLiteral("insert-image-symbolic")},
        {QStringLiteral("xmark.circle"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("bookmark"), QStringLiteral("user-bookmarks-symbolic")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("number.circle"), QStringLiteral("view-list-ordered-symbolic")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("person.crop.rectangle.stack"), QStringLiteral("system-users-symbolic")},
        {QStringLiteral("person.text.rectangle"), QStringLiteral("x-office-address-book-symbolic")},
        {QStringLiteral("arrow.up.doc"), QStringLiteral("document-open-symbolic")},
        {QStringLiteral("viewfinder"), QStringLiteral("find-location-symbolic")},
        {QStringLiteral("speaker.wave.2"), QStringLiteral("audio-volume-high-symbolic")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("pause.circle"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("view-more-symbolic")},
        {QStringLiteral("person.2"), QStringLiteral("system-users-symbolic")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("photo.badge.checkmark"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("book.closed"), QStringLiteral("accessories-dictionary-symbolic")},
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("minus.magnifyingglass"), QStringLiteral("zoom-out-symbolic")},
        {QStringLiteral("plus.magnifyingglass"), QStringLiteral("zoom-in-symbolic")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-grid-symbolic")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("dice"), QStringLiteral("media-playlist-shuffle-symbolic")},
        {QStringLiteral("hourglass"), QStringLiteral("content-loading-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("play.circle"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("xmark.bin"), QStringLiteral("edit-delete-symbolic")},
    };
    QIcon themed = QIcon::fromTheme(themeNames.value(symbol, symbol));
    if (themed.isNull()) {
        if (const std::optional<DrawnSymbol> drawn = drawnSymbol(symbol))
            return QIcon(new DrawnSymbolIconEngine(*drawn, symbol));
        return themed;
    }
    return QIcon(new PaletteSymbolIconEngine(std::move(themed)));
}

} // namespace tessary
