/*
 * Wraps a frameless line edit in a hand-painted box with a label and a helper line. User edits
 * arrive through textEdited, pass the formatters and then the length limit, and are written back
 * if the result differs; the changed signal follows only when the text differs from the last
 * accepted value. That value, _last, is what each new edit is compared with, so code that sets the
 * text must update it too. Event filters on the line edit and its surrounding box turn focus and
 * mouse events into repaints and signals.
 */
#include "ui/widgets/custom_text_form_field.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/widgets/text_font.h"

namespace lumora::ui {
namespace {

// The floating label sits on the box's top border, so the box starts this far down.
constexpr int kLabelRoom = 8;
// The layout and boxRect both build on kLabelRoom and this height, so the painted outline and the
// child widgets stay aligned only while both use the same constants.
constexpr int kBoxHeight = 48;
constexpr int kInset = 12;
constexpr int kRadius = 6;
constexpr int kTextPixels = 16;
constexpr int kFloatingLabelPixels = 12;

}  // namespace

CustomTextFormField::CustomTextFormField(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  _edit = new QLineEdit(this);
  _edit->setObjectName(QStringLiteral("edit"));
  _edit->setFrame(false);
  _edit->setFont(textFont(kTextPixels));
  _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  _edit->setContextMenuPolicy(Qt::DefaultContextMenu);
  _edit->installEventFilter(this);
  // The outer widget takes no focus itself; setFocus on it lands in the line edit.
  setFocusProxy(_edit);

  _helper = new QLabel(this);
  _helper->setObjectName(QStringLiteral("helper"));
  _helper->setWordWrap(true);
  _helper->setFont(textFont(12));
  _helper->setContentsMargins(kInset, 0, kInset, 0);

  auto* box = new QVBoxLayout;
  box->setContentsMargins(kInset, 0, kInset, 0);
  box->addWidget(_edit, 0, Qt::AlignVCenter);
  auto* boxHolder = new QWidget(this);
  boxHolder->setObjectName(QStringLiteral("box"));
  boxHolder->setFixedHeight(kBoxHeight);
  boxHolder->setLayout(box);
  boxHolder->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  // This child covers the painted box, so presses there reach it before the field's own
  // mousePressEvent.
  boxHolder->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, kLabelRoom, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(boxHolder);
  layout->addWidget(_helper);

  // textEdited fires for user edits only, not for setText, so writing formatted text back does not
  // start another round.
  connect(_edit, &QLineEdit::textEdited, this, &CustomTextFormField::onTextEdited);
  connect(_edit, &QLineEdit::returnPressed, this, [this] { emit submitted(_edit->text()); });
  updateEditStyle();
  updateHelperStyle();
}

// The label is painted, not a child widget, so it needs a repaint, and the line edit gets it as
// its accessible name for screen readers.
void CustomTextFormField::setLabel(const QString& text) {
  _label = text;
  _edit->setAccessibleName(text);
  update();
}

void CustomTextFormField::setDescriptionMsg(const QString& text) {
  // The kind must be set before updateHelperStyle, which picks the colour from it. Description and
  // error share one label, so the later call replaces the earlier one.
  _helperKind = HelperKind::description;
  _helper->setText(text);
  updateHelperStyle();
}

void CustomTextFormField::setErrorMsg(const QString& text) {
  _helperKind = HelperKind::error;
  _helper->setText(text);
  updateHelperStyle();
}

QString CustomTextFormField::helperText() const { return _helper->text(); }

void CustomTextFormField::setFillColor(const QColor& color) {
  _fill = color;
  update();
}

void CustomTextFormField::setLabelColor(const QColor& color) {
  _labelColor = color;
  update();
}

void CustomTextFormField::setTextColor(const QColor& color) {
  _textColor = color;
  updateEditStyle();
}

// Takes effect from the next user edit; text already in the field is not run through the new
// formatters.
void CustomTextFormField::setInputFormatters(std::vector<InputFormatter> formatters) {
  _formatters = std::move(formatters);
}

void CustomTextFormField::setMaxLength(int length) { _maxLength = length; }

QString CustomTextFormField::text() const { return _edit->text(); }

// The text is taken as given, without formatters or length limit, and the caret goes to its end.
void CustomTextFormField::setText(const QString& text) {
  // Keeps listeners connected directly to the line edit from hearing of a change made by code.
  const QSignalBlocker blocker(_edit);
  _edit->setText(text);
  _edit->setCursorPosition(static_cast<int>(text.size()));
  // The next edit is compared with this value; a stale one would give the formatters the wrong old
  // text.
  _last = TextEditValue{text, static_cast<int>(text.size())};
  update();
}

void CustomTextFormField::selectAll() { _edit->selectAll(); }

void CustomTextFormField::removeFocus() { _edit->clearFocus(); }

bool CustomTextFormField::fieldHasFocus() const { return _edit->hasFocus(); }

QRect CustomTextFormField::boxRect() const { return QRect(0, kLabelRoom, width(), kBoxHeight); }

// Suppose _last holds "12" and the user types "a", so text is "12a". If a formatter answers "12",
// the field is rewritten to "12" and changed is not emitted, because the accepted text is the same
// as before.
void CustomTextFormField::onTextEdited(const QString& text) {
  TextEditValue value = applyFormatters(_formatters, _last, TextEditValue{text, _edit->cursorPosition()});
  // Runs last, so the limit applies to what the formatters produced, not to what was typed.
  if (_maxLength >= 0) value = formatters::maxLength(_maxLength)(_last, value);
  if (value.text != text) {
    const QSignalBlocker blocker(_edit);
    _edit->setText(value.text);
  }
  // Comes after setText, which moves the caret to the end and would undo an earlier placement.
  _edit->setCursorPosition(value.caret);
  const bool textChanged = value.text != _last.text;
  // Stored before the signal goes out, so a handler that calls setText leaves its own value in
  // _last.
  _last = value;
  update();
  if (textChanged) emit changed(value.text);
}

bool CustomTextFormField::labelFloats() const { return _edit->hasFocus() || !_edit->text().isEmpty(); }

void CustomTextFormField::updateEditStyle() {
  // HexArgb keeps the colour's alpha, which a plain name() would drop.
  _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1;"
                                      " selection-background-color: #2979FF; selection-color: white; }")
                           .arg(_textColor.name(QColor::HexArgb)));
}

void CustomTextFormField::updateHelperStyle() {
  const QColor color = _helperKind == HelperKind::error ? QColor(kErrorColor) : QColor(kDescriptionColor);
  QPalette palette = _helper->palette();
  palette.setColor(QPalette::WindowText, color);
  _helper->setPalette(palette);
  // A hidden label takes no room in the layout, so the field is shorter without helper text.
  _helper->setVisible(!_helper->text().isEmpty());
}

// Paints in layers: fill, outline, then label. The child widgets draw themselves on top
// afterwards.
void CustomTextFormField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the middle of the one pixel pen on a pixel centre. The box top of 8
  // becomes 8.5, so the line fills one row instead of blurring over two.
  const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(box, kRadius, kRadius);
  painter.fillPath(outline, _fill);

  const bool floats = labelFloats();
  const QFont labelFont = textFont(floats ? kFloatingLabelPixels : kTextPixels);
  const QFontMetrics metrics(labelFont);
  // A little slack: the advance is rounded, and a label cut by a pixel would lose its last letters.
  const int labelWidth = std::min(metrics.horizontalAdvance(_label) + 2, width() - 2 * kInset);
  QRectF labelRect;
  // A floating label is centred on the top border: with box.top() at 8.5 and a font height of 14
  // it spans 1.5 to 15.5. A resting one is centred in the box.
  if (floats)
    labelRect = QRectF(kInset, box.top() - metrics.height() / 2.0, labelWidth, metrics.height());
  else
    labelRect = QRectF(kInset + 2, box.top(), labelWidth, box.height());

  // The saved state limits the clip to the outline. Without the restore, the label would be drawn
  // into the very gap that was cut out and disappear.
  painter.save();
  if (floats && !_label.isEmpty()) {
    // The border leaves a gap where the floating label sits.
    QPainterPath clip;
    clip.addRect(QRectF(rect()));
    QPainterPath gap;
    gap.addRect(labelRect.adjusted(-4, 0, 4, 0));
    painter.setClipPath(clip.subtracted(gap));
  }
  painter.setPen(QPen(_edit->hasFocus() ? QColor(kFocusColor) : QColor(Qt::white), 1));
  painter.drawPath(outline);
  painter.restore();

  if (!_label.isEmpty() && (floats || _edit->text().isEmpty())) {
    if (floats && _fill.alpha() > 0) {
      // The floating label straddles the top edge: on a filled field it sits on a patch
      // of the fill, or half of it would stand on the dark page and be hard to read.
      QPainterPath notch;
      notch.addRoundedRect(labelRect.adjusted(-4, 0, 4, 0), 3, 3);
      painter.fillPath(notch, _fill);
    }
    painter.setFont(labelFont);
    painter.setPen(_labelColor);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(_label, Qt::ElideRight, static_cast<int>(labelRect.width())));
  }
}

void CustomTextFormField::mousePressEvent(QMouseEvent* event) {
  // A press on the box outside the line edit (on the resting label, say) counts as a tap on the field.
  if (event->button() == Qt::LeftButton && boxRect().contains(event->position().toPoint())) {
    _edit->setFocus(Qt::MouseFocusReason);
    emit tapped();
    return;
  }
  QWidget::mousePressEvent(event);
}

bool CustomTextFormField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _edit) {
    switch (event->type()) {
      case QEvent::FocusIn:
        // Both the outline colour and the label position depend on focus, so each focus change
        // needs a repaint.
        update();
        emit focusedIn();
        break;
      case QEvent::FocusOut: update(); break;
      case QEvent::MouseButtonRelease:
        // A tap counts on release inside the line edit, so a press dragged out of it is not
        // reported. The event still goes on to the line edit.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            _edit->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
          emit tapped();
        break;
      default: break;
    }
  } else if (event->type() == QEvent::MouseButtonPress) {
    // The box around the line edit: its margins belong to the field too.
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      _edit->setFocus(Qt::MouseFocusReason);
      emit tapped();
      // Consumes the press. Otherwise it would travel up to mousePressEvent, which would emit
      // tapped a second time.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lumora::ui
