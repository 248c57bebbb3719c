/*
 * Defines the run's global state and derives the output layout from its current values.
 */
#include "pack/archive/packer_state.h"

#include "pack/archive/list_hooks.h"

namespace pack::archive {

PackerState packer;
ListFileHooks list_file_hooks;

// Leaves list_file_hooks as it is, and drops io_block without freeing it.
void reset_packer_state() { packer = PackerState{}; }

bool into_one_file() {
  return packer.multi_source && packer.destination_given && !packer.dest_is_directory;
}

bool shared_destination() {
  return into_one_file() || packer.switch_L != 0 || packer.switch_A != 0;
}

}  // namespace pack::archive
