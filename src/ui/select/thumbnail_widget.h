#pragma once

#include <QAbstractButton>
#include <QImage>

#include "webrtc/display_capture.h"

namespace lumora::ui {

// One screen or window in the selection grid: its live thumbnail above its name.
// Follows the source's own name and thumbnail changes while it is shown.
class ThumbnailWidget : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int nameFontPixels = 12;
  static constexpr int borderWidth = 2;

  explicit ThumbnailWidget(webrtc::CaptureSource source, QWidget* parent = nullptr);

  const webrtc::CaptureSource& source() const { return _source; }
  void setSource(const webrtc::CaptureSource& source);
  bool isSelectedTile() const { return _selected; }
  void setSelectedTile(bool selected);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  void picked(const lumora::webrtc::CaptureSource& source);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _decodeThumbnail();
  int _nameHeight() const;

  webrtc::CaptureSource _source;
  QImage _thumbnail;
  bool _selected = false;
};

}  // namespace lumora::ui
