#pragma once

// The pieces the settings and language pages share: a header with a back
// arrow, thin dividers and clickable text rows.

#include <QAbstractButton>
#include <QString>

class QLabel;

namespace lumora::ui::settings {

// A round icon button drawn from the icon font.
class IconButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconButton(char16_t glyph, int pixelSize, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  char16_t _glyph;
  int _pixelSize;
};

// A row of text that acts as a link: highlighted under the pointer and with the
// focus, activated by a click, Space or Enter. Long texts wrap.
class LinkRow : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Style { navigation, centred };
  LinkRow(Style style, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRect textRect(const QRect& frame) const;

  Style _style;
};

// A thin horizontal line.
QWidget* makeDivider(QWidget* parent);

// The header of a page: back arrow, optional icon, bold title.
struct PageHeader {
  IconButton* back;
  QLabel* title;
  QWidget* widget;
};
PageHeader makeHeader(QWidget* parent, const QString& objectPrefix, std::optional<char16_t> icon);

}  // namespace lumora::ui::settings
