// Resources of the program: the string table (code page 866), bitmaps and icons.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstring>
#include <vector>

#include "platform/window/window_layer.h"

namespace platform::win {

namespace {

// Code page 866, bytes 0x80 to 0xFF: Cyrillic letters, box drawing and a few signs.
constexpr char16_t CP866_UPPER_HALF[128] = {
    // 0x80: А to П
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    // 0x90: Р to Я
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xA0: а to п
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: р to я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0: Ё ё Є є Ї ї Ў ў ° ∙ · √ № ¤ ■ no-break space
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Linear search in which the first entry with the id wins. A null table gives null, and the result
// points into the caller's table.
const BinaryResource* find_binary(const BinaryResource* table, std::size_t count,
                                  std::uint16_t id) {
  for (std::size_t i = 0; table && i < count; ++i) {
    if (table[i].id == id) return &table[i];
  }
  return nullptr;
}

}  // namespace

namespace detail {

QString decode_cp866(const char* text) {
  QString out;
  // The bytes are read as unsigned because a signed char would make those from 0x80 up negative
  // and spoil both the comparison and the table index. Byte 0x80 takes entry 0, U+0410.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p) {
    out.append(*p < 0x80 ? QChar(*p) : QChar(CP866_UPPER_HALF[*p - 0x80]));
  }
  return out;
}

// Translates the mnemonic mark to the toolkit's: "~" becomes "&", and a literal "&" is doubled so
// that it shows as itself. "~Save & exit" becomes "&Save && exit".
QString button_label(const std::string& text) {
  QString out;
  const QString in = QString::fromUtf8(text.c_str());
  for (QChar c : in) {
    if (c == QLatin1Char('&')) {
      out.append(QStringLiteral("&&"));
    } else if (c == QLatin1Char('~')) {
      out.append(QLatin1Char('&'));
    } else {
      out.append(c);
    }
  }
  return out;
}

// Writes *pixmap only on success; on any failure the caller's pixmap stays as it was.
bool load_bitmap(std::uint16_t id, QPixmap* pixmap) {
  const ResourceSet* resources = layer().resources;
  if (!resources) return false;
  const BinaryResource* res = find_binary(resources->bitmaps, resources->bitmap_count, id);
  if (!res || !res->data || res->size == 0) return false;
  QImage image;
  if (!image.loadFromData(res->data, static_cast<int>(res->size))) return false;
  *pixmap = QPixmap::fromImage(image);
  return true;
}

// Makes all icon numbers handed out so far invalid. disconnect calls it before it destroys the
// application object, which pixmaps must not outlive.
void release_icons() { layer().icons.clear(); }

}  // namespace detail

void set_program_resources(const ResourceSet* resources) {
  // Only the pointer is kept. The icons loaded from the former set are dropped, so numbering
  // starts again at 1.
  detail::layer().resources = resources;
  detail::layer().icons.clear();
}

int load_string(std::uint16_t id, int buffer_size, char* buffer) {
  if (!buffer || buffer_size <= 0) return 0;
  buffer[0] = '\0';
  const ResourceSet* resources = detail::layer().resources;
  if (!resources) return 0;
  for (std::size_t i = 0; i < resources->string_count; ++i) {
    const StringResource& s = resources->strings[i];
    // An entry without text is passed over, and a later one with the same id can still match.
    if (s.id != id || !s.text) continue;
    const QByteArray utf8 = detail::decode_cp866(s.text).toUtf8();
    std::size_t n = static_cast<std::size_t>(utf8.size());
    if (n > static_cast<std::size_t>(buffer_size - 1)) {
      n = static_cast<std::size_t>(buffer_size - 1);
      // utf8[n] is the first byte left out; if it is a continuation byte (binary 10xxxxxx), the
      // cut falls inside a character and moves back. For two Cyrillic letters (4 bytes) and a
      // buffer of 4, n starts at 3, byte 3 is a continuation, and n = 2 keeps one whole letter.
      while (n > 0 && (static_cast<unsigned char>(utf8[static_cast<qsizetype>(n)]) & 0xC0) == 0x80) {
        --n;
      }
    }
    std::memcpy(buffer, utf8.constData(), n);
    buffer[n] = '\0';
    // The count leaves out the terminating zero.
    return static_cast<int>(n);
  }
  return 0;
}

Icon load_icon(std::uint16_t id) {
  const ResourceSet* resources = detail::layer().resources;
  if (!resources) return 0;
  const BinaryResource* res = find_binary(resources->icons, resources->icon_count, id);
  if (!res || !res->data || res->size == 0) return 0;
  QImage image;
  if (!image.loadFromData(res->data, static_cast<int>(res->size))) return 0;
  std::vector<QIcon>& icons = detail::layer().icons;
  icons.push_back(QIcon(QPixmap::fromImage(image)));
  // The number is the icon's index plus one, which keeps 0 free for "none". Each successful call
  // adds an entry, even for an id loaded before.
  return static_cast<Icon>(icons.size());
}

bool set_frame_icon(Handle frame, Icon icon) {
  detail::WindowRecord* r = detail::find(frame);
  const std::vector<QIcon>& icons = detail::layer().icons;
  // Valid numbers run from 1 to icons.size(), so a number from a list since cleared is refused
  // unless enough new icons have been loaded to reach it again.
  if (!r || r->kind != Kind::frame || !r->widget || icon == 0 || icon > icons.size()) {
    return false;
  }
  r->widget->setWindowIcon(icons[icon - 1]);
  return true;
}

}  // namespace platform::win
