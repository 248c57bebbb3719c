// List files are read by the command-line layer; the list loop that packs their lines is
// this layer's (process_source). The entry installs these procedures at start-up, so that
// the loop can use them without depending on the layer above it.
#pragma once

namespace pack::archive {

struct ListFileHooks {
  // Reads the open source (packer.source_file, the list file) whole and sets
  // packer.list_position to 0. Returns false when the list could not be loaded; the
  // message is shown and run_status set.
  bool (*load_list_file)() = nullptr;
  // True once packer.list_position is no longer below the list's length - 1.
  bool (*list_finished)() = nullptr;
  // Fills packer.line from the line at packer.list_position and advances it; *comment is
  // set when the line was a comment (or nothing is left). Errors are shown there.
  void (*next_list_line)(bool* comment) = nullptr;
  // Echoes the line's source, checks it (split_path, classify_path), opens it into
  // packer.source_file and applies the line's options. source_path: a 260-byte buffer.
  void (*process_list_line)(char* source_path) = nullptr;
  // Withdraws the line's options after every line that is not a comment.
  void (*restore_command_options)() = nullptr;
  // Frees the loaded list.
  void (*release_list)() = nullptr;
};

extern ListFileHooks list_file_hooks;

}  // namespace pack::archive
