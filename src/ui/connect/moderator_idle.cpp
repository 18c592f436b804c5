/*
 * Asks for the sender's name in a narrow column and hands it to the channel. Typing sets one flag,
 * which picks the button's colours and decides whether Enter acts, while a click reads the field
 * again and answers an empty name with a hint that removes itself. The hint and the Back button
 * are children of the window, not of the column. Back is therefore made when the column is first
 * shown inside a window, placed again through an event filter on that window, and hidden and
 * deleted explicitly together with the column.
 */
#include "ui/connect/moderator_idle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "ui/ui_context.h"
#include "ui/widgets/custom_text_form_field.h"
#include "ui/widgets/icon_text_button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/pill_button.h"

namespace lumora::ui {
namespace {

constexpr int kColumnWidth = 300;
// Where the arrow should appear, in window coordinates; placeBack() moves the widget itself to
// (26, 96) to allow for its padding.
constexpr QPoint kBackPosition(30, 100);

}  // namespace

NameHint::NameHint(QWidget* window, QRect fieldInWindow) : QWidget(window) {
  setObjectName(QStringLiteral("nameHint"));
  // Clicks pass through to the name field underneath, so the user can start typing while the hint
  // is still up.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(kWidth, kHeight);
  auto* icon = new QLabel(icons::glyph(icons::info), this);
  icon->setFont(icons::font(18));
  icon->setStyleSheet(QStringLiteral("color: #FFC107;"));
  _text = new QLabel(this);
  QFont font = _text->font();
  font.setPixelSize(14);
  _text->setFont(font);
  _text->setStyleSheet(QStringLiteral("color: black;"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(6);
  layout->addWidget(icon);
  layout->addWidget(_text, 1);
  retranslate();
  // Centres the hint on the field: with a field 300 wide at x = 100, the hint starts at 100 + (300
  // - 200) / 2 = 150.
  move(fieldInWindow.left() + (fieldInWindow.width() - kWidth) / 2,
       fieldInWindow.top() + (fieldInWindow.height() - kHeight) / 2);
  show();
  raise();
  // Each hint keeps its own time, also after the name screen has gone.
  QTimer::singleShot(kLifetimeMs, Qt::PreciseTimer, this, &QObject::deleteLater);
}

void NameHint::retranslate() {
  const QString text = l10n::S::current().moderator_fill_out();
  // 156 pixels remain for the text: 200 less the two 10-pixel margins, 18 for the icon and 6 for
  // the spacing. Changing those in the constructor means changing them here too.
  _text->setText(QFontMetrics(_text->font()).elidedText(text, Qt::ElideRight, kWidth - 20 - 18 - 6));
  _text->setToolTip(text);
}

void NameHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(box, Qt::white);
}

ModeratorIdle::ModeratorIdle(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("ModeratorIdle"));
  setFixedWidth(kColumnWidth);

  _titleIcon = new QLabel(icons::glyph(icons::group), this);
  _titleIcon->setFont(icons::font(24));
  _titleIcon->setStyleSheet(QStringLiteral("color: white;"));
  _titleIcon->setAlignment(Qt::AlignTop);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("title"));
  _title->setWordWrap(true);
  QFont titleFont = _title->font();
  titleFont.setPixelSize(16);
  titleFont.setBold(true);
  _title->setFont(titleFont);
  _title->setStyleSheet(QStringLiteral("color: white;"));
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(_titleIcon, 0, Qt::AlignVCenter);
  titleRow->addWidget(_title, 1, Qt::AlignVCenter);

  _name = new CustomTextFormField(this);
  _name->setObjectName(QStringLiteral("nameField"));
  _name->setFillColor(Qt::transparent);
  _name->setLabelColor(Qt::white);
  _name->setTextColor(Qt::white);

  _next = new PillButton(this);
  _next->setObjectName(QStringLiteral("nextButton"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(titleRow);
  layout->addSpacing(16);
  layout->addWidget(_name);
  layout->addSpacing(16);
  layout->addWidget(_next);

  connect(_name, &CustomTextFormField::changed, this, &ModeratorIdle::onNameChanged);
  // Enter without a name does nothing, whereas a click on the button goes on to show the hint.
  connect(_name, &CustomTextFormField::submitted, this, [this] {
    if (_hasName) presentAction();
  });
  connect(_next, &QAbstractButton::clicked, this, &ModeratorIdle::presentAction);
  connect(&context, &UiContext::localeApplied, this, &ModeratorIdle::retranslate);
  updateNextLook();
  retranslate();
  setTabOrder(_name->lineEdit(), _next);
}

ModeratorIdle::~ModeratorIdle() { delete _back.data(); }

void ModeratorIdle::onNameChanged(const QString& text) {
  // Nothing is trimmed, so a single space already counts as a name.
  _hasName = !text.isEmpty();
  updateNextLook();
}

void ModeratorIdle::updateNextLook() {
  if (_hasName)
    _next->setLook({QColor(PillButton::kBlue), Qt::white});
  else
    _next->setLook({QColor::fromRgba(0x80F2F2F2), QColor(0xFF999999)});
}

void ModeratorIdle::presentAction() {
  core::ChannelProvider& channel = _context.channel;
  // A click or Enter that arrives after the channel has moved on to another state must not send
  // the name again.
  if (channel.viewState() != core::ViewState::moderatorName) return;
  const QString name = _name->text();
  if (name.isEmpty()) {
    if (QWidget* host = window()) {
      const QRect box = _name->boxRect();
      new NameHint(host, QRect(_name->mapTo(host, box.topLeft()), box.size()));
    }
    return;
  }
  // Sent exactly as typed, spaces included.
  if (channel.displayCode()) channel.setSenderName(name);
}

void ModeratorIdle::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* host = window();
  // Without a parent the column is its own window, and no Back button is made.
  if (host == this) return;
  // Later shows in the same window reuse the button; it is made anew only if it was destroyed or
  // the column now sits in another window.
  if (!_back || _backHost != host) {
    delete _back.data();
    _back = new IconTextButton(icons::arrowBack, 18, host);
    _back->setObjectName(QStringLiteral("backButton"));
    _back->setText(QStringLiteral("Back"));
    _back->setTextPixels(16);
    _backHost = host;
    host->installEventFilter(this);
    connect(_back, &QAbstractButton::clicked, this, [this] {
      _context.channel.resetMessage();
      _context.channel.presentMainPage();
    });
    setTabOrder(_next, _back);
  }
  placeBack();
  _back->show();
  _back->raise();
}

void ModeratorIdle::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // As the window's child, the button would stay visible when only the column is hidden.
  if (_back) _back->hide();
}

bool ModeratorIdle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _backHost && event->type() == QEvent::Resize) placeBack();
  return QWidget::eventFilter(watched, event);
}

void ModeratorIdle::placeBack() {
  if (!_back) return;
  _back->adjustSize();
  // The control's own padding is outside the 30 × 100 corner.
  _back->move(kBackPosition - QPoint(4, 4));
}

void ModeratorIdle::retranslate() {
  const l10n::S& s = l10n::S::current();
  _title->setText(s.moderator());
  _name->setLabel(s.moderator_name());
  _next->setText(s.main_present());
}

}  // namespace lumora::ui
