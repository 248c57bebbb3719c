// List files are read by the command-line layer; packing them is this layer's. The entry
// installs these two procedures at start-up, so that process_source can hand an open list
// file over without depending on the layer above it.
#pragma once

namespace pack::archive {

struct ListFileHooks {
  // Reads the open source (packer.source_file, the list file) whole. Returns false when the
  // list could not be loaded; the message is shown and run_status set.
  bool (*load_list_file)() = nullptr;
  // The list loop: every line of the loaded list packed as a member of the open destination
  // `out`, the chain ended at the last member written, the list released. The trailer is
  // written afterwards by enumerate_sources.
  void (*run_list_loop)(const char* out) = nullptr;
};

extern ListFileHooks list_file_hooks;

}  // namespace pack::archive
