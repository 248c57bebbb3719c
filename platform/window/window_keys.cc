// Keys: the toolkit's key events become key messages with the scan codes and virtual keys
// of the host's keyboard, and the flags (up, repeat, lone, toggle) that the host's keyboard
// reports. The keyboard's own state lives in the layer's record (KeyboardState).
#include "platform/window/window_layer.h"

namespace platform::win::detail {

namespace {

// The vkey also steers translate_key: with one, the character starts from the scan code; without
// one, it comes from the key or the event's text.
struct KeyRow {
  int qt_key;
  std::uint8_t scan;
  std::uint16_t vkey;  // kVkNone for character keys
};

// Scan codes of the standard PC keyboard layout.
constexpr KeyRow KEY_TABLE[] = {
    //  toolkit key       scan  virtual key
    {Qt::Key_Escape, 0x01, kVkEsc},       {Qt::Key_1, 0x02, kVkNone},
    {Qt::Key_2, 0x03, kVkNone},           {Qt::Key_3, 0x04, kVkNone},
    {Qt::Key_4, 0x05, kVkNone},           {Qt::Key_5, 0x06, kVkNone},
    {Qt::Key_6, 0x07, kVkNone},           {Qt::Key_7, 0x08, kVkNone},
    {Qt::Key_8, 0x09, kVkNone},           {Qt::Key_9, 0x0A, kVkNone},
    {Qt::Key_0, 0x0B, kVkNone},           {Qt::Key_Minus, 0x0C, kVkNone},
    {Qt::Key_Equal, 0x0D, kVkNone},       {Qt::Key_Backspace, 0x0E, kVkBackspace},
    {Qt::Key_Tab, 0x0F, kVkTab},          {Qt::Key_Q, 0x10, kVkNone},
    {Qt::Key_W, 0x11, kVkNone},           {Qt::Key_E, 0x12, kVkNone},
    {Qt::Key_R, 0x13, kVkNone},           {Qt::Key_T, 0x14, kVkNone},
    {Qt::Key_Y, 0x15, kVkNone},           {Qt::Key_U, 0x16, kVkNone},
    {Qt::Key_I, 0x17, kVkNone},           {Qt::Key_O, 0x18, kVkNone},
    {Qt::Key_P, 0x19, kVkNone},           {Qt::Key_BracketLeft, 0x1A, kVkNone},
    {Qt::Key_BracketRight, 0x1B, kVkNone}, {Qt::Key_Return, 0x1C, kVkNewLine},
    {Qt::Key_Control, 0x1D, kVkCtrl},     {Qt::Key_A, 0x1E, kVkNone},
    {Qt::Key_S, 0x1F, kVkNone},           {Qt::Key_D, 0x20, kVkNone},
    {Qt::Key_F, 0x21, kVkNone},           {Qt::Key_G, 0x22, kVkNone},
    {Qt::Key_H, 0x23, kVkNone},           {Qt::Key_J, 0x24, kVkNone},
    {Qt::Key_K, 0x25, kVkNone},           {Qt::Key_L, 0x26, kVkNone},
    {Qt::Key_Semicolon, 0x27, kVkNone},   {Qt::Key_Apostrophe, 0x28, kVkNone},
    {Qt::Key_QuoteLeft, 0x29, kVkNone},   {Qt::Key_Shift, 0x2A, kVkShift},
    {Qt::Key_Backslash, 0x2B, kVkNone},   {Qt::Key_Z, 0x2C, kVkNone},
    {Qt::Key_X, 0x2D, kVkNone},           {Qt::Key_C, 0x2E, kVkNone},
    {Qt::Key_V, 0x2F, kVkNone},           {Qt::Key_B, 0x30, kVkNone},
    {Qt::Key_N, 0x31, kVkNone},           {Qt::Key_M, 0x32, kVkNone},
    {Qt::Key_Comma, 0x33, kVkNone},       {Qt::Key_Period, 0x34, kVkNone},
    {Qt::Key_Slash, 0x35, kVkNone},       {Qt::Key_Alt, 0x38, kVkAlt},
    {Qt::Key_Space, 0x39, kVkSpace},      {Qt::Key_F1, 0x3B, kVkF1},
    {Qt::Key_F2, 0x3C, kVkF2},            {Qt::Key_F3, 0x3D, kVkF3},
    {Qt::Key_F4, 0x3E, kVkF4},            {Qt::Key_F5, 0x3F, kVkF5},
    {Qt::Key_F6, 0x40, kVkF6},            {Qt::Key_F7, 0x41, kVkF7},
    {Qt::Key_F8, 0x42, kVkF8},            {Qt::Key_F9, 0x43, kVkF9},
    {Qt::Key_F10, 0x44, kVkF10},          {Qt::Key_Home, 0x47, kVkHome},
    {Qt::Key_Up, 0x48, kVkUp},            {Qt::Key_PageUp, 0x49, kVkPageUp},
    {Qt::Key_Left, 0x4B, kVkLeft},        {Qt::Key_Right, 0x4D, kVkRight},
    {Qt::Key_End, 0x4F, kVkEnd},          {Qt::Key_Down, 0x50, kVkDown},
    {Qt::Key_PageDown, 0x51, kVkPageDown}, {Qt::Key_Insert, 0x52, kVkInsert},
    {Qt::Key_Delete, 0x53, kVkDelete},    {Qt::Key_F11, 0x57, kVkF11},
    {Qt::Key_F12, 0x58, kVkF12},          {Qt::Key_Enter, 0x5A, kVkEnter},
};

// A key that is not in the table gives nullptr, and translate_key then sends its message without a
// scan code or virtual key.
const KeyRow* key_row(int qt_key) {
  for (const KeyRow& row : KEY_TABLE) {
    if (row.qt_key == qt_key) return &row;
  }
  return nullptr;
}

// Builds the message and also updates the keyboard's state (toggles and lone candidate). It must
// therefore run once for each keystroke, which key_message_of sees to by keeping its results.
KeyInfo translate_key(const QKeyEvent* e, bool press) {
  KeyboardState& keys = layer().keys;
  KeyInfo k;
  const KeyRow* row = key_row(e->key());
  if (row) {
    k.scan = row->scan;
    k.flags |= kKeyScanCode;
  }
  const Qt::KeyboardModifiers mods = e->modifiers();
  if (mods & Qt::ShiftModifier) k.flags |= kKeyShift;
  if (mods & Qt::ControlModifier) k.flags |= kKeyCtrl;
  if (mods & Qt::AltModifier) k.flags |= kKeyAlt;
  // Clamped to 1..255 because the field is one byte: a count of 300 becomes 255, and 0 becomes 1.
  k.repeat = static_cast<std::uint8_t>(e->count() < 1 ? 1 : (e->count() > 255 ? 255 : e->count()));
  const QString text = e->text();
  // Shift is left out on purpose: a shifted key still yields its text, while Ctrl or Alt changes
  // how the character is found.
  const bool combination = (mods & (Qt::ControlModifier | Qt::AltModifier)) != 0;
  if (row && row->vkey != kVkNone) {
    k.flags |= kKeyVirtual;
    k.vkey = row->vkey;
    // A virtual key carries its scan code in the high byte and zero in the low byte: F1, scan
    // 0x3B, gives 0x3B00.
    k.character = static_cast<std::uint16_t>(row->scan << 8);
    // Printable text replaces that value, so the space bar gives 0x20 with the character flag.
    // Control characters stay out: Tab's text is 0x09, so its message keeps 0x0F00.
    if (!combination && !text.isEmpty() && text.at(0).unicode() >= 0x20) {
      k.flags |= kKeyChar;
      k.character = text.at(0).unicode();
    }
  } else if (combination && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
    // With Ctrl or Alt held the event's text may be empty or a control character, so the letter is
    // computed from the key code: Ctrl+C gives 'a' + 2 = 'c', with Shift 'C'. The character flag
    // stays unset.
    const char base = (mods & Qt::ShiftModifier) ? 'A' : 'a';
    k.character = static_cast<std::uint16_t>(base + (e->key() - Qt::Key_A));
  } else if (!text.isEmpty()) {
    k.flags |= kKeyChar;
    k.character = text.at(0).unicode();
  }
  if (press) {
    if (e->isAutoRepeat()) {
      // A repeat leaves the toggle and the lone candidate alone; otherwise holding a key down
      // would keep flipping its toggle.
      k.flags |= kKeyPrevDown;
    } else {
      keys.lone_candidate = e->key();
      // A key not seen before starts as false, so its first press turns the toggle on and its
      // second turns it off.
      keys.toggle[e->key()] = !keys.toggle[e->key()];
    }
  } else {
    k.flags |= kKeyUp;
    // Alt pressed and released alone is lone. With Alt down, F down, F up, Alt up, the F press
    // replaces the candidate and its release clears it, so Alt's release is not lone.
    if (keys.lone_candidate == e->key()) k.flags |= kKeyLone;
    keys.lone_candidate = 0;
  }
  // Read after the flip above, so a press reports the new state and its release reports the same
  // one.
  if (keys.toggle[e->key()]) k.flags |= kKeyToggle;
  return k;
}

}  // namespace

KeyInfo key_message_of(const QKeyEvent* e) {
  KeyboardState& keys = layer().keys;
  const KeyboardState::KeyIdentity identity{e, e->type(), e->key(), e->modifiers(),
                                            e->timestamp()};
  // Handing back the stored message keeps a parent that receives the same event from flipping the
  // toggle or clearing the lone candidate a second time.
  if (!e->spontaneous() && identity == keys.last_key) return keys.last_key_info;
  KeyInfo k;
  if (e->type() == QEvent::ShortcutOverride) {
    // The toolkit sends this shortcut test ahead of the key press itself. It is translated as a
    // press, state changes included, and kept for the press that follows.
    k = translate_key(e, true);
    keys.pending_press = KeyboardState::PendingPress{true, e->key(), e->modifiers(), k};
  } else if (e->type() == QEvent::KeyPress) {
    // Reusing the stored message makes the two events count as one keystroke. Translated twice, a
    // toggle that was off would go on at the test and off again at the press.
    if (keys.pending_press.valid && keys.pending_press.key == e->key() &&
        keys.pending_press.modifiers == e->modifiers()) {
      k = keys.pending_press.info;
    } else {
      k = translate_key(e, true);
    }
    // Cleared whether it matched or not, so that an old shortcut test cannot answer a later press.
    keys.pending_press.valid = false;
  } else {
    // Whatever is neither a shortcut test nor a press is translated as a release.
    k = translate_key(e, false);
  }
  keys.last_key = identity;
  keys.last_key_info = k;
  return k;
}

}  // namespace platform::win::detail
