// The replacement of a destination (see replacement.h).
#include "pack/archive/replacement.h"

#include <cassert>
#include <cstring>

#include "pack/archive/host_file.h"
#include "pack/archive/state/packer_state.h"

namespace pack::archive {

namespace {

platform::FileService& files() { return *platform::host().files; }

}  // namespace

platform::HostCode begin_replacement(const char* path, platform::FileHandle original) {
  assert(path != nullptr && std::strlen(path) < kPathBufferSize);
  assert(!packer.replacement.active);
  DestinationReplacement& replacement = packer.replacement;
  char temp_path[kPathBufferSize] = {};
  platform::FileHandle handle = 0;
  const platform::HostCode code =
      files().create_replacement(path, temp_path, sizeof temp_path, &handle);
  if (code != 0) {
    packer.destination_file = original;
    return code;
  }
  replacement.active = true;
  replacement.original = original;
  replacement.original_existed = original != 0;
  std::strcpy(replacement.path, path);
  std::strcpy(replacement.temp_path, temp_path);
  packer.destination_file = handle;
  return platform::kOk;
}

platform::HostCode commit_destination(bool keep_dates) {
  DestinationReplacement& replacement = packer.replacement;
  assert(replacement.active && packer.destination_file != 0);
  const platform::CommitKind kind = !replacement.original_existed ? platform::CommitKind::create
                                    : keep_dates ? platform::CommitKind::replace_keeping_dates
                                                 : platform::CommitKind::replace;
  // The original stays open, and so locked against every other run, until the replacement
  // has taken its place: a change made by another run in between would be lost.
  const platform::HostCode code = files().commit_replacement(
      packer.destination_file, replacement.temp_path, replacement.path, kind);
  if (code != 0) {
    discard_destination();
    return code;
  }
  // The replacement is the packed file now: its handle goes first, then the original's.
  close_host_file(packer.destination_file);
  close_host_file(replacement.original);
  replacement.active = false;
  return platform::kOk;
}

void discard_destination() {
  DestinationReplacement& replacement = packer.replacement;
  close_host_file(packer.destination_file);
  if (!replacement.active) return;
  files().delete_file(replacement.temp_path);
  close_host_file(replacement.original);
  replacement.active = false;
}

}  // namespace pack::archive
