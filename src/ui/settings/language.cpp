/*
 * Builds a page with one clickable row per language and passes the chosen name to the context's
 * language provider. Choosing a row leaves the view state alone; the back arrow and Escape set it
 * to settings. The title is the one text set again on localeApplied, since the rows show names
 * that do not depend on the current language.
 */
#include "ui/settings/language.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "l10n/pref_language_provider.h"
#include "ui/settings/page_parts.h"
#include "ui/ui_context.h"

namespace lumora::ui {

Language::Language(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("Language"));
  setFixedSize(300, 420);

  auto header = settings::makeHeader(this, QStringLiteral("language"), std::nullopt);
  _title = header.title;
  connect(header.back, &QAbstractButton::clicked, this,
          [this] { _context.channel.setViewState(core::ViewState::settings); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(header.widget);
  layout->addWidget(settings::makeDivider(this));
  layout->addSpacing(10);

  // The rows carry their own padding; together with it the names stand 20 pixels apart.
  auto* names = new QVBoxLayout();
  names->setSpacing(0);
  for (const auto& [name, locale] : l10n::PrefLanguageProvider::languages()) {
    auto* row = new settings::LinkRow(settings::LinkRow::Style::centred, this);
    row->setObjectName(QStringLiteral("language_") + locale.languageCode);
    row->setText(name);
    // The lambda outlives this loop pass, so it captures its own copy of the name.
    const QString chosen = name;
    connect(row, &QAbstractButton::clicked, this, [this, chosen] { _context.language.setLanguage(chosen); });
    names->addWidget(row);
    _names.push_back(row);
  }
  layout->addLayout(names);
  layout->addStretch(1);

  // The connection below delivers later changes only, so the first title is set directly.
  setTexts();
  connect(&_context, &UiContext::localeApplied, this, &Language::setTexts);
}

void Language::setTexts() { _title->setText(l10n::S::current().main_language()); }

// A focused row passes Escape up to here when it has no use for it.
void Language::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    _context.channel.setViewState(core::ViewState::settings);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace lumora::ui
