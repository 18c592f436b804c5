/*
 * Builds a centred column of text over a red button whose click calls presentEnd on the channel,
 * and refills both texts whenever the context announces a new locale.
 */
#include "ui/present/moderator_wait.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "ui/ui_context.h"
#include "ui/widgets/pill_button.h"
#include "ui/widgets/text_font.h"

namespace lumora::ui::present {

namespace {
const QColor kExitRed(0xf4, 0x43, 0x36);
}

ModeratorWait::ModeratorWait(UiContext& context, QWidget* parent)
    : QWidget(parent), _context(context), _text(new QLabel), _exit(new PillButton) {
  setObjectName(QStringLiteral("ModeratorWait"));
  _text->setObjectName(QStringLiteral("moderatorWaitText"));
  _exit->setObjectName(QStringLiteral("moderatorExitButton"));
  _exit->setLook({kExitRed, Qt::white});
  _exit->setTextWeight(QFont::Bold);
  _text->setFont(textFont(14));
  _text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  _text->setWordWrap(true);
  _text->setStyleSheet(QStringLiteral("color: white;"));

  // The top margin of 32 counts in the centring, so the text and button together sit 16 pixels
  // below the true middle.
  auto* column = new QWidget;
  column->setFixedWidth(kColumnWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, kTextTop, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(_text);
  layout->addSpacing(kButtonGap);
  layout->addWidget(_exit, 0, Qt::AlignHCenter);

  auto* page = new QGridLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(column, 0, 0, Qt::AlignCenter);

  // Nothing here waits for the ending: the result of presentEnd is dropped when the lambda
  // returns.
  connect(_exit, &QAbstractButton::clicked, this, [this] { auto ending = _context.channel.presentEnd(); });
  connect(&context, &UiContext::localeApplied, this, &ModeratorWait::retranslate);
  // The signal reports later changes only, so the first texts are set by hand.
  retranslate();
}

void ModeratorWait::retranslate() {
  const l10n::S& s = l10n::S::current();
  _text->setText(s.moderator_wait());
  _exit->setText(s.moderator_exit());
}

}  // namespace lumora::ui::present
