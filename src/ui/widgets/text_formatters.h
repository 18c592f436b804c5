#pragma once

// Input formatters for text fields: each turns the text an edit produced into
// the text the field keeps, given what the field held before the edit.

#include <QString>

#include <functional>
#include <vector>

namespace lumora::ui {

// A field's text with its caret (the edit's caret position for a new value).
struct TextEditValue {
  QString text;
  int caret = 0;

  bool operator==(const TextEditValue&) const = default;
};

using InputFormatter = std::function<TextEditValue(const TextEditValue& oldValue, const TextEditValue& newValue)>;

// Runs the formatters in order, each on the previous one's result.
TextEditValue applyFormatters(const std::vector<InputFormatter>& formatters, const TextEditValue& oldValue,
                              TextEditValue newValue);

namespace formatters {

// Upper-cases the new text and keeps the caret where the edit left it.
InputFormatter upperCase();

// Lays the text over a mask in which '#' takes any one character and every other
// character is a separator. Separators typed by the user are dropped and put back
// by position; a separator shows only when a character follows it; characters
// beyond the mask's last '#' are dropped. The caret moves past the separators the
// edit added, and stays at the edit's caret when the edit removed characters.
InputFormatter mask(const QString& pattern);

// At most `length` characters: a longer edit of a field that is already full is
// refused, any other one is cut.
InputFormatter maxLength(int length);

}  // namespace formatters

}  // namespace lumora::ui
