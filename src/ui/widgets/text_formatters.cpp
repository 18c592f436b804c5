/*
 * Builds functions that rewrite an edit's text and caret, and chains them. The factories capture
 * their settings by value and keep no other state, so a formatter can outlive the call that made
 * it and be reused. The mask works by reducing text to its raw characters and laying the pattern
 * over them again.
 */
#include "ui/widgets/text_formatters.h"

#include <algorithm>

namespace lumora::ui {

TextEditValue applyFormatters(const std::vector<InputFormatter>& formatters, const TextEditValue& oldValue,
                              TextEditValue newValue) {
  // Every formatter gets the same oldValue, the field before the edit; only newValue advances.
  // Order matters: maxLength after mask counts separators too.
  for (const InputFormatter& formatter : formatters) newValue = formatter(oldValue, newValue);
  return newValue;
}

namespace formatters {

InputFormatter upperCase() {
  return [](const TextEditValue&, const TextEditValue& newValue) {
    return TextEditValue{newValue.text.toUpper(), newValue.caret};
  };
}

namespace {

bool isSlot(QChar c) { return c == u'#'; }

QString stripSeparators(const QString& pattern, const QString& text) {
  QString raw;
  raw.reserve(text.size());
  for (QChar c : text)
    if (isSlot(c) || !pattern.contains(c)) raw.append(c);
  return raw;
}

QString layOver(const QString& pattern, const QString& raw) {
  QString out;
  qsizetype next = 0;
  for (QChar m : pattern) {
    if (next >= raw.size()) break;
    out.append(isSlot(m) ? raw.at(next++) : m);
  }
  return out;
}

qsizetype countSeparators(const QString& pattern, const QString& text) {
  return std::count_if(text.begin(), text.end(), [&](QChar c) { return !isSlot(c) && pattern.contains(c); });
}

}  // namespace

InputFormatter mask(const QString& pattern) {
  return [pattern](const TextEditValue& oldValue, const TextEditValue& newValue) {
    const QString raw = stripSeparators(pattern, newValue.text);
    const QString formatted = layOver(pattern, raw);
    const QString oldRaw = stripSeparators(pattern, oldValue.text);
    const QString oldFormatted = layOver(pattern, oldRaw);
    // Comparing characters without separators on both sides: the old text's
    // separators must not make an insertion (the tenth character, say) look like
    // a deletion, or the caret would stay in front of what was just typed.
    qsizetype caret = newValue.caret;
    // With "## ##", typing 3 after "12" gives "12 3": one separator more than before, so the caret
    // goes from 3 to 4.
    if (raw.size() >= oldRaw.size())
      caret += countSeparators(pattern, formatted) - countSeparators(pattern, oldFormatted);
    // Deleting that 3 leaves "12 " with the caret at 3, but the result is "12", so the caret drops
    // to 2.
    caret = std::clamp<qsizetype>(caret, 0, formatted.size());
    return TextEditValue{formatted, static_cast<int>(caret)};
  };
}

InputFormatter maxLength(int length) {
  return [length](const TextEditValue& oldValue, const TextEditValue& newValue) {
    // A negative length means no limit.
    if (length < 0 || newValue.text.size() <= length) return newValue;
    // Cutting here would push out the tail: at limit 3, x typed before "abc" would give "xab".
    if (oldValue.text.size() == length) return oldValue;
    return TextEditValue{newValue.text.left(length), std::min(newValue.caret, length)};
  };
}

}  // namespace formatters

}  // namespace lumora::ui
