/*
 * Paints a capture source as a scaled picture above its name and reports activation through
 * picked. The tile keeps its own copy of the source: setSource replaces it whole, while the
 * DesktopSources signals update one field when the id matches. Thumbnail bytes are decoded when
 * they arrive, so painting works from the ready QImage. A click does not change the selection
 * mark; setSelectedTile does that from outside.
 */
#include "ui/select/thumbnail_widget.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/select/desktop_sources.h"

namespace lumora::ui {
namespace {

const QColor kSelectedBorder(0xFF2979FF);
constexpr int kGap = 6;  // between the picture and the name

QFont nameFont(bool bold) {
  QFont font;
  font.setPixelSize(ThumbnailWidget::nameFontPixels);
  font.setBold(bold);
  return font;
}

}  // namespace

ThumbnailWidget::ThumbnailWidget(webrtc::CaptureSource source, QWidget* parent)
    : QAbstractButton(parent), _source(std::move(source)) {
  // The parameter has been moved from by now, so the code below reads _source.
  setObjectName(QStringLiteral("ThumbnailWidget"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setToolTip(QString::fromStdString(_source.name));
  // Screen readers (and the end-to-end tests) tell the tiles apart by the source's name.
  setAccessibleName(QString::fromStdString(_source.name));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _decodeThumbnail();
  // _source is read at click time, so the signal carries the latest name and thumbnail.
  connect(this, &QAbstractButton::clicked, this, [this] { emit picked(_source); });
  // The source's own events; the connections end with the tile.
  auto& sources = DesktopSources::instance();
  connect(&sources, &DesktopSources::nameChanged, this, [this](const webrtc::CaptureSource& changed) {
    // The signal reaches the tiles of all sources, so those with another id drop it.
    if (changed.id != _source.id) return;
    _source.name = changed.name;
    setToolTip(QString::fromStdString(_source.name));
    setAccessibleName(QString::fromStdString(_source.name));
    update();
  });
  connect(&sources, &DesktopSources::thumbnailChanged, this, [this](const webrtc::CaptureSource& changed) {
    if (changed.id != _source.id) return;
    _source.thumbnail = changed.thumbnail;
    _decodeThumbnail();
    update();
  });
}

// The bytes are compared before _source is overwritten; afterwards they would always be equal and
// a new picture would never be decoded.
void ThumbnailWidget::setSource(const webrtc::CaptureSource& source) {
  const bool pictureChanged = source.thumbnail != _source.thumbnail;
  _source = source;
  setToolTip(QString::fromStdString(_source.name));
  setAccessibleName(QString::fromStdString(_source.name));
  if (pictureChanged) _decodeThumbnail();
  update();
}

void ThumbnailWidget::setSelectedTile(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  update();
}

// Empty or undecodable bytes give a null image, and paintEvent then leaves the picture area blank.
void ThumbnailWidget::_decodeThumbnail() {
  _thumbnail = _source.thumbnail.isEmpty() ? QImage() : QImage::fromData(_source.thumbnail, "PNG");
}

// Measured in bold even for unselected tiles, so selecting one does not change its height and
// shift the grid.
int ThumbnailWidget::_nameHeight() const { return QFontMetrics(nameFont(true)).height(); }

QSize ThumbnailWidget::sizeHint() const { return QSize(200, heightForWidth(200)); }

// Width 200 gives 200 * 10 / 16 = 125 for the picture, plus the gap and the name line.
int ThumbnailWidget::heightForWidth(int width) const {
  // Pictures of screens and windows are mostly wide: a 16:10 area fits both well.
  return width * 10 / 16 + kGap + _nameHeight();
}

void ThumbnailWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const int nameHeight = _nameHeight();
  const QRect picture(0, 0, width(), qMax(0, height() - nameHeight - kGap));
  if (!_thumbnail.isNull() && !picture.isEmpty()) {
    // Room for the border is kept on all sides: a 200x125 area leaves 196x121, into which a
    // 1920x1080 thumbnail fits as 196x110.
    const QSize fitted =
        _thumbnail.size().scaled(picture.size() - QSize(2 * borderWidth, 2 * borderWidth), Qt::KeepAspectRatio);
    // QRect::center rounds down for even sizes, hence the + 1: here x = 99 - 98 + 1 = 2, which
    // leaves 2 pixels on the left and right.
    const QRect target(picture.center().x() - fitted.width() / 2 + 1, picture.center().y() - fitted.height() / 2 + 1,
                       fitted.width(), fitted.height());
    painter.drawImage(target, _thumbnail);
    if (_selected) {
      painter.setPen(QPen(kSelectedBorder, borderWidth));
      painter.setBrush(Qt::NoBrush);
      // The pen is centred on the outline, so moving it out by half its width puts the whole
      // stroke beside the picture, within the reserved margin.
      painter.drawRect(
          QRectF(target).adjusted(-borderWidth / 2.0, -borderWidth / 2.0, borderWidth / 2.0, borderWidth / 2.0));
    }
  } else if (_selected) {
    painter.setPen(QPen(kSelectedBorder, borderWidth));
    painter.drawRect(QRectF(picture).adjusted(1, 1, -1, -1));
  }
  if (hasFocus()) {
    // Keyboard users see which tile Space or Enter picks.
    QPen focusPen(QColor(255, 255, 255, 160), 1, Qt::DotLine);
    painter.setPen(focusPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  painter.setPen(Qt::white);
  painter.setFont(nameFont(_selected));
  const QRect nameRect(0, height() - nameHeight, width(), nameHeight);
  // Needs the font set above, as bold text is wider and is cut earlier.
  const QString name =
      painter.fontMetrics().elidedText(QString::fromStdString(_source.name), Qt::ElideRight, nameRect.width());
  painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter, name);
}

// The base class handles Space; Return and keypad Enter are added here. Returning early leaves the
// event accepted, so it does not travel on to a parent dialog and its default button.
void ThumbnailWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace lumora::ui
