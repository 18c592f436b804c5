/*
 * Offers a choice between receiving and sharing as two clickable picture tiles. RoleTile measures
 * and paints itself, RoleChoice sets two of them side by side and turns their clicks into signals,
 * and the two pages centre a RoleChoice and answer those signals. The real page stores a join
 * intent in the channel and moves on, while the demo page just changes the demo's view state.
 */
#include "ui/present/present_select_role.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>

#include <utility>

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "ui/demo_provider.h"
#include "ui/ui_context.h"
#include "ui/widgets/svg_image.h"
#include "ui/widgets/text_font.h"

namespace lumora::ui::present {

namespace {

// The parent must not have a layout yet, since a widget takes only one.
QWidget* centred(QWidget* content, QWidget* parent) {
  auto* layout = new QGridLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content, 0, 0, Qt::AlignCenter);
  return parent;
}

}  // namespace

RoleTile::RoleTile(const QString& picture, QWidget* parent)
    : KeyButton(parent), _picture(new SvgImage(picture, QSize(kPictureSize, kPictureSize), this)) {
  setFont(textFont(kTextSize));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  _picture->move(kInnerMargin, kInnerMargin);
}

// Measuring and painting both use this rectangle, so the height asked for matches the text drawn.
// The 1000 is just room to wrap in; only the resulting height is kept.
QRect RoleTile::textRect(int width) const {
  // A long translation wraps under the box instead of being cut.
  const QRect bounds =
      fontMetrics().boundingRect(QRect(0, 0, width, 1000), Qt::AlignHCenter | Qt::TextWordWrap, text());
  return QRect(0, kBoxSize + kTextGap, width, bounds.height());
}

// QRect::bottom() is one less than the true edge, hence the + 1; the 4 is spare room. A text
// rectangle starting at 110 with height 20 has bottom 129 and gives 134.
int RoleTile::heightForWidth(int width) const { return textRect(width).bottom() + 1 + 4; }

QSize RoleTile::sizeHint() const { return QSize(kBoxSize, heightForWidth(kBoxSize)); }

void RoleTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts a 1-pixel line on whole pixels. The 3-pixel focus line goes in by 1
  // more, to 1.5, and so covers 0 to 3 without being cut at the edge.
  const QRectF box = QRectF(0, 0, kBoxSize, kBoxSize).adjusted(0.5, 0.5, -0.5, -0.5);
  if (isDown() || hovered()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, isDown() ? 48 : 24));
    painter.drawRoundedRect(box, 8, 8);
  }
  // Without this the outline below would fill the box with the hover or pressed tint a second
  // time.
  painter.setBrush(Qt::NoBrush);
  if (showsFocus()) {
    painter.setPen(QPen(QColor(0x29, 0x79, 0xff), 3));
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
  } else {
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRoundedRect(box, 8, 8);
  }
  painter.setPen(Qt::white);
  painter.setFont(font());
  painter.drawText(textRect(width()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}

RoleChoice::RoleChoice(UiContext& context, QWidget* parent)
    : QWidget(parent),
      _receive(new RoleTile(QStringLiteral(":/assets/images/ic_receiver.svg"), this)),
      _share(new RoleTile(QStringLiteral(":/assets/images/ic_cast_screen.svg"), this)) {
  _receive->setObjectName(QStringLiteral("roleReceiveTile"));
  _share->setObjectName(QStringLiteral("roleShareTile"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kTileGap);
  // Top alignment keeps both boxes level when one text wraps to more lines than the other.
  layout->addWidget(_receive, 0, Qt::AlignTop);
  layout->addWidget(_share, 0, Qt::AlignTop);
  setTabOrder(_receive, _share);
  connect(_receive, &QAbstractButton::clicked, this, &RoleChoice::receiveChosen);
  connect(_share, &QAbstractButton::clicked, this, &RoleChoice::shareChosen);
  connect(&context, &UiContext::localeApplied, this, &RoleChoice::retranslate);
  retranslate();
}

void RoleChoice::retranslate() {
  const l10n::S& s = l10n::S::current();
  _receive->setText(s.present_role_receive());
  _share->setText(s.present_role_cast_screen());
  // A tile's height follows its text, so the layout must ask for it again.
  _receive->updateGeometry();
  _share->updateGeometry();
}

PresentSelectRole::PresentSelectRole(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("PresentSelectRole"));
  auto* choice = new RoleChoice(context, this);
  centred(choice, this);
  connect(choice, &RoleChoice::receiveChosen, this, &PresentSelectRole::receive);
  connect(choice, &RoleChoice::shareChosen, this, &PresentSelectRole::share);
}

void PresentSelectRole::receive() {
  // Both methods share this latch: the first click on either tile sets it, and a later click
  // returns before it can overwrite the intent or change the page again.
  if (std::exchange(_chosen, true)) return;
  core::ChannelProvider& channel = _context.channel;
  channel.setJoinIntent(core::JoinIntentType::remoteScreen);
  channel.presentModeratorNamePage();
}

void PresentSelectRole::share() {
  if (std::exchange(_chosen, true)) return;
  core::ChannelProvider& channel = _context.channel;
  channel.setJoinIntent(core::JoinIntentType::present);
  // Only a moderated display asks who is presenting.
  if (channel.moderator())
    channel.presentModeratorNamePage();
  else
    channel.beginBasicMode();
}

PresentSelectRoleDemo::PresentSelectRoleDemo(UiContext& context, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PresentSelectRoleDemo"));
  auto* choice = new RoleChoice(context, this);
  centred(choice, this);
  DemoProvider& demo = context.demo;
  // The lambda refers to the provider itself, not to the constructor's local, so it stays valid
  // after the constructor returns.
  connect(choice, &RoleChoice::receiveChosen, this, [&demo] { demo.setViewState(DemoViewState::remoteScreen); });
  connect(choice, &RoleChoice::shareChosen, this, [&demo] { demo.setViewState(DemoViewState::presentStart); });
}

}  // namespace lumora::ui::present
