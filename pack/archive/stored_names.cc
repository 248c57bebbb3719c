// Stored names and packed file names.
//
// Every member carries a stored name, the name under which it is restored. By default it is
// the source's bare file name; /H: gives a path (ending in "\"), a file name, or both, and
// /C puts the current directory of the run in front, so that the file comes back where it
// was packed from. Both can come from the command line or from the current list line; the
// combinations that would give several members one name, or a path twice, are refused.
//
// A packed file made for a source without an explicit destination file is named after the
// source, with the last character of a three-character extension replaced by "@" (shorter
// extensions are filled up with "_" first): TOOL.EXE becomes TOOL.EX@, FILE becomes
// FILE.__@. The rule keeps packed files inside an eight-plus-three name.
//
// Every name is at most 259 characters, so each step compares the length it would build,
// plus 1 for the NUL, with the 260-byte buffers. Every search for "\" or "." skips the
// trail bytes of double-byte characters.
#include "pack/archive/stored_names.h"

#include <cassert>
#include <cstring>

#include "pack/archive/state/packer_state.h"
#include "pack/archive/source_packing.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"

namespace pack::archive {

namespace {

using pack::text::show_message;

void syntax_error() {
  show_message(pack::text::kSysSyntax, RunStatus::fatal);
  pack::text::show_usage();
}

void list_error() { show_message(pack::text::kSysSyntax, RunStatus::item_failed); }

// "\" + current directory + "\" + tail (only "\" + tail at the root), into header_name.
void put_behind_current_directory(const char* tail) {
  char composed[kPathBufferSize];
  const char* directory = packer.run.current_directory;
  const std::size_t directory_length = std::strlen(directory);
  const std::size_t tail_length = std::strlen(tail);
  assert(directory_length + tail_length + 3 <= kPathBufferSize);
  std::size_t at = 0;
  composed[at++] = '\\';
  if (directory_length != 0) {
    std::memcpy(composed + at, directory, directory_length);
    at += directory_length;
    composed[at++] = '\\';
  }
  std::memcpy(composed + at, tail, tail_length + 1);
  std::memcpy(packer.run.header_name, composed, at + tail_length + 1);
}

// /H: with a path and /C: refused, as a list error when the list line is to blame.
void path_with_current_directory(bool line_gave_h) {
  if (packer.switch_C != 0) {
    if (line_gave_h) {
      list_error();
    } else {
      syntax_error();
    }
  } else {
    list_error();  // /C only in the list line
  }
}

// The number of bytes of text's last character (2 for a double-byte character).
std::size_t last_character_size(const char* text, std::size_t length) {
  std::size_t at = 0;
  std::size_t last = 0;
  while (at < length) {
    last = at;
    at += (pack::text::is_lead_byte(static_cast<std::uint8_t>(text[at])) && at + 1 < length)
              ? 2
              : 1;
  }
  return length - last;
}

}  // namespace

void compose_stored_name(const char* source_path) {
  assert(source_path != nullptr);
  const char* name = source_path + packer.run.source_name_offset;
  const bool in_list = packer.switch_L != 0;
  const bool line_gave_h = in_list && packer.line.line_h != nullptr;
  const bool line_gave_c = in_list && packer.line.line_c != nullptr;
  const bool h_given = packer.switch_H != 0 || line_gave_h;
  const bool c_given = packer.switch_C != 0 || line_gave_c;
  char* header = packer.run.header_name;
  const std::size_t name_length = std::strlen(name);
  const std::size_t directory_length = std::strlen(packer.run.current_directory);
  const std::size_t header_length = std::strlen(header);

  if (!h_given && !c_given) return;  // the member stores the bare name

  if (!h_given) {
    if (name_length + directory_length + 3 > kPathBufferSize) {
      syntax_error();
      return;
    }
    put_behind_current_directory(name);
    return;
  }

  const int last_backslash = pack::text::find_last_char(header, '\\');
  const bool names_path_only =
      header_length != 0 && last_backslash == static_cast<int>(header_length) - 1;
  if (names_path_only) {
    if (c_given) {
      path_with_current_directory(line_gave_h);
      return;
    }
    if (name_length + header_length + 1 > kPathBufferSize) {
      syntax_error();
      return;
    }
    std::memcpy(header + header_length, name, name_length + 1);
    return;
  }

  // header_name names a file.
  if (into_one_file()) {
    syntax_error();  // several members would get one name
    return;
  }
  if (!c_given) return;
  if (last_backslash < 0) {
    if (directory_length + header_length + 3 > kPathBufferSize) {
      syntax_error();
      return;
    }
    char file_name[kPathBufferSize];
    std::memcpy(file_name, header, header_length + 1);
    put_behind_current_directory(file_name);
    return;
  }
  path_with_current_directory(line_gave_h);
}

void derive_packed_name(char* out, const char* source_path) {
  assert(out != nullptr && source_path != nullptr);
  const char* name = source_path + packer.run.source_name_offset;
  std::size_t out_length = std::strlen(out);
  if (pack::text::find_char(out, '*') >= 0 || pack::text::find_char(out, '?') >= 0) {
    assert(packer.run.dest_name_offset <= out_length);
    out[packer.run.dest_name_offset] = '\0';
    out_length = packer.run.dest_name_offset;
  }
  const std::size_t name_length = std::strlen(name);
  if (out_length + name_length + 1 > kPathBufferSize) {
    show_message(pack::text::kSysPathTooLong, RunStatus::item_failed);
    return;
  }
  std::memcpy(out + out_length, name, name_length + 1);
  const std::size_t length = out_length + name_length;

  // e: the extension's length with its dot, at most 4.
  const int dot = pack::text::find_last_char(out + out_length, '.');
  std::size_t e = dot < 0 ? 0 : name_length - static_cast<std::size_t>(dot);
  if (e > 4) e = 4;
  if (out_length + name_length + 1 - e + 4 > kPathBufferSize) {
    show_message(pack::text::kSysPathTooLong, RunStatus::item_failed);
    return;
  }
  static constexpr const char* kFill[4] = {".__@", "__@", "_@", "@"};  // by e = 0..3
  if (e < 4) {
    std::strcat(out, kFill[e]);
  } else {
    // The last character becomes "@"; a double-byte character is replaced whole, so that
    // no lead byte is left in front of the "@".
    const std::size_t last = last_character_size(out + out_length, name_length);
    out[length - last] = '@';
    out[length - last + 1] = '\0';
  }
  split_path(out, kDestinationSide);
}

}  // namespace pack::archive
