/*
 * Defines the run's record and its status word, which changes through compare-and-swap loops.
 */
#include "pack/archive/state/packer_state.h"

namespace pack {

std::atomic<RunStatus> run_status{RunStatus::done};
PackerState packer;

void set_run_status(RunStatus status) {
  RunStatus seen = run_status.load();
  // A failed exchange reloads seen, so a 3 stored meanwhile ends the loop.
  while (seen != RunStatus::interrupted && !run_status.compare_exchange_weak(seen, status)) {
  }
}

void raise_run_status(RunStatus worst) {
  RunStatus seen = run_status.load();
  while (seen != RunStatus::interrupted && worst > seen &&
         !run_status.compare_exchange_weak(seen, worst)) {
  }
}

void reset_packer_state() {
  const PackerSettings settings = packer.settings;
  // run_status lies outside the record and keeps its value.
  packer = PackerState{};
  packer.settings = settings;
}

}  // namespace pack
