// Requests to entry fields and multi-line text views: text limits, colours, undo, inserting
// text and setting the selection.
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QValidator>

#include <algorithm>

#include "platform/window/window_layer.h"

namespace platform::win {

using detail::WindowRecord;
using detail::to_qcolor;

namespace {

// A surrogate pair counts as one character, and a surrogate without its partner also counts as
// one, so malformed text still gets a count.
int character_count(const QString& text) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    }
    ++count;
  }
  return count;
}

// Refuses every edit that would leave more characters in the field than its limit.
class CharacterLimit : public QValidator {
 public:
  CharacterLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
  State validate(QString& input, int& /*position*/) const override {
    // A text of exactly the limit still passes. Intermediate is never answered, so an edit is
    // either taken whole or refused.
    return character_count(input) > limit_ ? Invalid : Acceptable;
  }
  int limit() const { return limit_; }

 private:
  int limit_;
};

}  // namespace

namespace detail {

// The count is tested before a character is consumed, so the cut falls between characters and
// never inside a pair. With limit 2, a letter, a pair and a letter (four units) give the first
// three units.
QString cut_to_characters(const QString& text, int limit) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (count == limit) return text.left(i);
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    }
    ++count;
  }
  return text;
}

void set_entry_limit(QWidget* widget, int limit) {
  auto* field = static_cast<QLineEdit*>(widget);
  // A character takes one or two UTF-16 units; the validator counts the characters.
  field->setMaxLength(limit > 16383 ? 32767 : 2 * limit);
  const QValidator* old = field->validator();
  field->setValidator(new CharacterLimit(limit, field));
  // The field does not own its validator as such, so the old one is deleted here, after the field
  // has stopped using it.
  delete old;
  const QString text = field->text();
  // A validator checks the user's edits but does not stop setText, so text already too long is cut
  // by hand.
  if (character_count(text) > limit) field->setText(cut_to_characters(text, limit));
}

}  // namespace detail

bool entry_set_text_limit(Handle field, int limit) {
  WindowRecord* r = detail::find(field);
  if (!r || r->kind != Kind::entry_field || !r->widget || limit < 0) return false;
  r->text_limit = limit;
  detail::set_entry_limit(r->widget, limit);
  return true;
}

namespace {

// The kind check is what makes the cast valid. The record is handed out only on success.
QPlainTextEdit* view_widget(Handle view, WindowRecord** record = nullptr) {
  WindowRecord* r = detail::find(view);
  if (!r || r->kind != Kind::text_view || !r->widget) return nullptr;
  if (record) *record = r;
  return static_cast<QPlainTextEdit*>(r->widget.data());
}

}  // namespace

bool view_set_text_limit(Handle view, int limit) {
  WindowRecord* r = nullptr;
  if (!view_widget(view, &r) || limit < 0) return false;
  // Only the record changes: text already in the view stays, and view_insert reads the new limit.
  r->text_limit = limit;
  return true;
}

bool view_set_text_colour(Handle view, Colour colour) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return false;
  // Working on a copy of the view's palette keeps its other colours.
  QPalette palette = v->palette();
  palette.setColor(QPalette::Text, to_qcolor(colour));
  v->setPalette(palette);
  return true;
}

bool view_reset_undo(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return false;
  v->document()->clearUndoRedoStacks();
  return true;
}

int view_insert(Handle view, const char* text) {
  WindowRecord* r = nullptr;
  QPlainTextEdit* v = view_widget(view, &r);
  if (!v || !text) return 0;
  QString insert = QString::fromUtf8(text);
  insert.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const int used = static_cast<int>(v->toPlainText().size());
  // Room is counted in UTF-16 units after line ends are folded. With limit 10 and 8 units used,
  // "a\r\nb" becomes three units, two go in and 2 is returned.
  const int room = r->text_limit > used ? r->text_limit - used : 0;
  if (insert.size() > room) insert.truncate(room);
  v->textCursor().insertText(insert);
  return static_cast<int>(insert.size());
}

bool view_set_selection(Handle view, int anchor, int cursor) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return false;
  // The document counts a closing paragraph separator, so "abc" has count 4 and last position 3,
  // and an empty document gives 0.
  const int end = static_cast<int>(v->document()->characterCount()) - 1;
  QTextCursor c(v->document());
  c.setPosition(std::clamp(anchor, 0, end));
  // KeepAnchor leaves the anchor where the line before put it, so the selection may run backwards
  // when the cursor lies before the anchor.
  c.setPosition(std::clamp(cursor, 0, end), QTextCursor::KeepAnchor);
  v->setTextCursor(c);
  v->ensureCursorVisible();
  if (c.position() == 0) {
    v->verticalScrollBar()->setValue(0);
    v->horizontalScrollBar()->setValue(0);
  }
  return true;
}

// Zero means either a cursor at the start or a handle that is not a text view.
int view_cursor(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  return v ? v->textCursor().position() : 0;
}

}  // namespace platform::win
