// List files: one source file per CR LF line, each followed by up to four member options.
//
// The list is read whole into one buffer. The format came from a 16-bit host whose buffer
// held at most 65535 bytes; here a list of any size up to kMaxListSize is read whole, so no
// line of a large list is dropped or misread, and the line rules stay the same. Lists up
// to 65536 bytes come from the host's memory service like the packer's other areas; larger
// ones from the free store. The end of the buffer is always one blank (a final end-of-file
// mark 0x1A becomes that blank, otherwise one is appended), so every token of the last line
// has a separator; a list is finished once the position reaches that blank.
//
// Tokens are cut in place: the separator after each token is overwritten by a NUL, and
// packer.line points into the buffer (packer.list) until the next line is read. Blanks and
// tabs at the start of a line are skipped at the end of the line before it, not before the
// comment test of the line itself: after a comment line, or at the start of the file, a line
// of blanks and a semicolon is not a comment.
#include "pack/cli/list_reader.h"

#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "pack/archive/state/packer_state.h"
#include "pack/archive/source_packing.h"
#include "pack/cli/member_options.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"
#include "platform/common/packer_host.h"

namespace pack::cli {

using pack::text::show_message;

namespace {

constexpr char kEndOfFileMark = 0x1A;
constexpr unsigned kMaxLineTokens = 5;  // the source and four options

// The largest list the reader takes: far beyond any real list (about a million lines),
// and small enough that positions stay 32-bit. A larger list is refused with message 8.
constexpr std::uint64_t kMaxListSize = std::uint64_t{1} << 26;

// Lists up to this size (with the added blank) come from the host's memory service.
constexpr std::uint64_t kHostBlockLimit = 65536;

void free_list_bytes() {
  LoadedList& list = packer.list;
  if (list.bytes == nullptr) return;
  if (list.from_host) {
    platform::host().memory->free_memory(list.bytes);
  } else {
    delete[] list.bytes;
  }
  list.bytes = nullptr;
  list.length = 0;
}

// Allocates size bytes for the list; 0 or the code of the failure.
std::uint16_t allocate_list(std::uint64_t size) {
  assert(size >= 1 && size <= kMaxListSize + 1);
  LoadedList& list = packer.list;
  if (size <= kHostBlockLimit) {
    void* block = nullptr;
    const std::uint16_t code = platform::host().memory->allocate_memory(size, &block);
    if (code != 0 || block == nullptr) return code != 0 ? code : platform::kNotEnoughMemory;
    list.bytes = static_cast<char*>(block);
    list.from_host = true;
    return 0;
  }
  list.bytes = new (std::nothrow) char[size];
  if (list.bytes == nullptr) return platform::kNotEnoughMemory;
  list.from_host = false;
  return 0;
}

// The list file's path as the enumeration built it: the directory part of the source
// argument followed by the name found on disk.
std::string current_list_name() {
  const char* argument = packer.arguments.texts[1] != nullptr ? packer.arguments.texts[1] : "";
  if (packer.find_data.name[0] == '\0') return argument;
  std::size_t offset = packer.run.source_name_offset;
  const std::size_t length = std::strlen(argument);
  if (offset > length) offset = length;
  return std::string(argument, offset) + packer.find_data.name;
}

// The offset of the final blank: the list is finished once the position reaches it.
std::uint32_t list_end() { return packer.list.length - 1; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::uint32_t* position) {
  while (*position < list_end() && is_blank(packer.list.bytes[*position])) ++*position;
}

// Passes over the rest of the line: at least one byte, then up to and past its CR LF.
void skip_to_next_line(std::uint32_t* position) {
  std::uint32_t p = *position + 1;
  while (p < list_end() && packer.list.bytes[p] != '\r') ++p;
  if (p < list_end()) {
    p += 2;
    ++packer.list_line_number;
    if (p > list_end()) p = list_end();
  }
  if (p > list_end()) p = list_end();
  *position = p;
}

// Passes over the rest of the line from position, whether or not it stands on the CR.
void finish_line(std::uint32_t* position) {
  if (*position < list_end() && packer.list.bytes[*position] == '\r') {
    *position += 2;
    ++packer.list_line_number;
    if (*position > list_end()) *position = list_end();
  } else {
    skip_to_next_line(position);
  }
}

// "+ Error in list file %1 on line %2:" with the list's name and the current line number.
void show_list_error() {
  pack::text::show_list_error(pack::text::kMsgListError, packer.list.name.c_str(),
                              packer.list_line_number);
}

void line_syntax_error() {
  show_list_error();
  show_message(pack::text::kSysSyntax, RunStatus::item_failed);
}

// A line's source names one file: no wildcard, no trailing backslash.
bool source_is_one_file(const char* source) {
  const std::size_t length = std::strlen(source);
  if (pack::text::find_char(source, '*') >= 0 || pack::text::find_char(source, '?') >= 0) {
    return false;
  }
  return length == 0 || source[length - 1] != '\\';
}

// Sets the line token that the option letter selects; false for another letter or an
// option already given on this line.
bool take_option(const char* token) {
  const char** slot = nullptr;
  switch (token[1]) {
    case 'C': case 'c': slot = &packer.line.line_c; break;
    case 'D': case 'd': slot = &packer.line.line_d; break;
    case 'H': case 'h': slot = &packer.line.line_h; break;
    case 'T': case 't': slot = &packer.line.line_t; break;
    default: return false;
  }
  if (*slot != nullptr) return false;
  *slot = token;
  return true;
}

}  // namespace

bool load_list_file() {
  LoadedList& list = packer.list;
  free_list_bytes();
  list.name = current_list_name();
  packer.list_position = 0;

  platform::FileInfo info;
  std::uint16_t code = platform::host().files->query_file_info(packer.source_file, &info);
  if (code != 0) {
    show_message(code, RunStatus::fatal);
    return false;
  }
  if (info.size > kMaxListSize) {
    show_message(platform::kNotEnoughMemory, RunStatus::fatal);
    return false;
  }
  code = allocate_list(info.size + 1);
  if (code != 0) {
    show_message(code, RunStatus::fatal);
    return false;
  }
  std::uint32_t got_total = 0;
  const auto wanted = static_cast<std::uint32_t>(info.size);
  while (got_total < wanted) {
    std::uint32_t got = 0;
    code = platform::host().files->read_file(packer.source_file, list.bytes + got_total,
                                             wanted - got_total, &got);
    if (code != 0) {
      free_list_bytes();
      show_message(code, RunStatus::fatal);
      return false;
    }
    if (got == 0) break;  // the file became shorter while it was read
    got_total += got;
  }
  const std::uint32_t n = got_total;
  if (n == 0 || (n == 1 && list.bytes[0] == kEndOfFileMark)) {
    show_message(pack::text::kMsgListEmpty, RunStatus::item_failed);
    list.bytes[0] = ' ';
    list.length = 1;
    return true;
  }
  if (list.bytes[n - 1] == kEndOfFileMark) {
    list.bytes[n - 1] = ' ';
    list.length = n;
  } else {
    list.bytes[n] = ' ';
    list.length = n + 1;
  }
  return true;
}

bool list_finished() {
  return packer.list.bytes == nullptr || packer.list_position >= list_end();
}

void next_list_line(bool* comment) {
  assert(comment != nullptr);
  LoadedList& list = packer.list;
  packer.line = {};
  *comment = false;
  if (list.bytes == nullptr || packer.list_position >= list_end()) {
    *comment = true;  // nothing left: no line to process
    return;
  }
  std::uint32_t position = packer.list_position;
  if (list.bytes[position] == ';') {
    skip_to_next_line(&position);
    packer.list_position = position;
    *comment = true;
    return;
  }
  skip_blanks(&position);
  packer.list_position = position;

  unsigned count = 0;
  for (;;) {
    if (position >= list_end()) {
      show_message(pack::text::kMsgListEmpty, RunStatus::item_failed);
      packer.list_position = list_end();
      return;
    }
    // The token runs up to the next tab, CR or blank; the final blank guarantees one unless
    // a NUL byte comes first.
    std::uint32_t separator = position;
    while (separator < list.length && list.bytes[separator] != '\t' &&
           list.bytes[separator] != '\r' && list.bytes[separator] != ' ' &&
           list.bytes[separator] != '\0') {
      ++separator;
    }
    if (separator >= list.length || list.bytes[separator] == '\0') {
      show_list_error();
      show_message(pack::text::kSysSyntax, RunStatus::fatal);
      return;
    }
    char* token = list.bytes + position;
    const bool empty = separator == position;
    ++count;
    bool syntax_error = false;
    if (count > kMaxLineTokens) {
      syntax_error = true;
    } else if (count == 1) {
      if (empty) {
        syntax_error = true;
      } else {
        packer.line.line_source = token;
      }
    } else if (!empty) {
      syntax_error = token[0] != '/' || !take_option(token);
    }

    if (syntax_error) {
      line_syntax_error();
      position = separator;
      finish_line(&position);
      skip_blanks(&position);
      packer.list_position = position;
      return;
    }

    const char kind = list.bytes[separator];
    list.bytes[separator] = '\0';
    if (kind == '\r') {
      position = separator + 2;
      if (position > list_end()) position = list_end();
      if (count == 1 && !source_is_one_file(packer.line.line_source)) line_syntax_error();
      ++packer.list_line_number;
      skip_blanks(&position);
      packer.list_position = position;
      return;
    }
    position = separator + 1;
    if (count == 1 && !source_is_one_file(packer.line.line_source)) {
      line_syntax_error();
      finish_line(&position);
    }
    skip_blanks(&position);
    packer.list_position = position;
    if (run_status != RunStatus::done || position >= list_end()) return;
  }
}

void process_list_line(char* source_path) {
  assert(source_path != nullptr && packer.line.line_source != nullptr);
  const char* source = packer.line.line_source;
  pack::text::echo_name("+ ", source);

  const std::size_t length = std::strlen(source);
  if (length + 1 > kPathBufferSize) {
    show_message(pack::text::kSysPathTooLong, RunStatus::item_failed);
    return;
  }
  std::memcpy(source_path, source, length + 1);
  pack::archive::split_path(source_path, pack::archive::kSourceSide);

  // A directory named in a line is classified as a folder source; that must not turn the
  // rest of the list into a multi-source run.
  const bool multi_source = packer.multi_source;
  const bool classified = pack::archive::classify_path(source_path, pack::archive::kSourceSide,
                                                       true);
  packer.multi_source = multi_source;
  if (!classified) return;

  const platform::OpenMode read_mode{platform::IfExists::open, platform::IfMissing::fail,
                                     platform::Access::read,
                                     platform::Sharing::others_may_read, true};
  platform::FileHandle handle = 0;
  const std::uint16_t code = platform::host().files->open_file(source_path, read_mode, &handle);
  if (code != 0) {
    show_message(code, RunStatus::item_failed);
    return;
  }
  packer.source_file = handle;
  apply_line_options(source_path);
}

void release_list() {
  free_list_bytes();
  packer.list.name.clear();
}

}  // namespace pack::cli
