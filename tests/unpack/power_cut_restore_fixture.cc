// The restore service of the power-cut sweep (see power_cut_restore_fixture.h).
#include "tests/unpack/power_cut_restore_fixture.h"

#include <cerrno>

namespace unpack_test {

namespace {

platform::RestoreStatus power_gone() {
  return platform::RestoreStatus{platform::RestoreError::io_failed, EIO};
}

}  // namespace

// Not counted as a call, so the setup does not shift the point of the cut. All bytes count as
// synced, and the name is entered both in the running view and on the disk.
void PowerCutRestore::put_durable(const std::string& path, const std::string& bytes) {
  const unsigned inode = next_inode_++;
  inodes_[inode] = Inode{bytes, bytes.size()};
  names_[path] = inode;
  durable_names_[path] = inode;
}

bool PowerCutRestore::call() {
  if (cut_) return false;
  ++calls_;
  // The call that reaches the limit still succeeds, and the cut takes hold behind it: with
  // cut_after_ 3, calls 1 to 3 take effect and the fourth fails. Failed calls are not counted.
  if (cut_after_ != 0 && calls_ == cut_after_) cut_ = true;
  return true;
}

std::string PowerCutRestore::folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Only direct entries of the folder are synced, not those of its subfolders. Names gone from the
// running view are dropped, then the current ones are entered, so a replaced file's name moves to
// its new inode here and not before. Temporaries of other open files in the folder become durable
// as well.
void PowerCutRestore::sync_folder(const std::string& folder) {
  // The folder's entries on the disk become what the system sees.
  for (auto it = durable_names_.begin(); it != durable_names_.end();) {
    it = folder_of(it->first) == folder && names_.count(it->first) == 0 ? durable_names_.erase(it)
                                                                        : std::next(it);
  }
  for (const auto& [name, inode] : names_) {
    if (folder_of(name) == folder) durable_names_[name] = inode;
  }
}

platform::RestoreStatus PowerCutRestore::open_target(const char*) {
  if (!call()) return power_gone();
  return {};
}

platform::RestoreStatus PowerCutRestore::query_entry(const char* path, platform::EntryKind* kind) {
  *kind = platform::EntryKind::missing;
  if (!call()) return power_gone();
  if (names_.count(path) != 0) *kind = platform::EntryKind::file;
  if (folders_.count(path) != 0) *kind = platform::EntryKind::folder;
  return {};
}

platform::RestoreStatus PowerCutRestore::begin_file(const char* path,
                                                    platform::OutputHandle* handle) {
  *handle = 0;
  const std::string p = path;
  // Each folder on the way, made and made durable in its parent: a call each.
  for (std::size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    const std::string folder = p.substr(0, slash);
    if (folders_.count(folder) != 0) continue;
    if (!call()) return power_gone();
    folders_.insert(folder);
    if (!call()) return power_gone();
    durable_folders_.insert(folder);
  }
  if (!call()) return power_gone();
  // The temporary sits in the folder of its final path, so a single folder sync at commit covers
  // both its removal and the new name. Its number is that of the handle given out below.
  const std::string temp = (folder_of(p).empty() ? "" : folder_of(p) + "/") + ".unpack-" +
                           std::to_string(next_handle_);
  const unsigned inode = next_inode_++;
  inodes_[inode] = Inode{};
  names_[temp] = inode;
  *handle = next_handle_++;
  open_[*handle] = Open{temp, p, inode};
  return {};
}

platform::RestoreStatus PowerCutRestore::write_file(platform::OutputHandle handle,
                                                    const void* bytes, std::size_t count) {
  if (!call()) return power_gone();
  Inode& inode = inodes_.at(open_.at(handle).inode);
  // The bytes grow while synced stays put; the difference is what a power cut can tear.
  inode.bytes.append(static_cast<const char*>(bytes), count);
  return {};
}

platform::RestoreStatus PowerCutRestore::set_extended_attribute(platform::OutputHandle,
                                                                const char*, const void*,
                                                                std::size_t length) {
  if (!call()) return power_gone();
  // A refused attribute has still used up a call. A length equal to the limit is accepted.
  if (length > attribute_limit_) return platform::RestoreStatus{platform::RestoreError::io_failed, E2BIG};
  return {};
}

platform::RestoreStatus PowerCutRestore::commit_file(platform::OutputHandle handle,
                                                     std::uint16_t, std::uint16_t, bool,
                                                     bool replace, bool* times_set) {
  *times_set = true;
  // A copy, because the entry is erased on the next line: the handle is closed however the commit
  // ends.
  const Open file = open_.at(handle);
  open_.erase(handle);
  const auto fail = [this, &file](platform::RestoreStatus status) {
    // The temporary is removed, as the real commit removes it after a failure.
    if (!cut_) names_.erase(file.temp);
    return status;
  };
  // The file's bytes made durable.
  if (!call()) return fail(power_gone());
  Inode& inode = inodes_.at(file.inode);
  inode.synced = inode.bytes.size();
  // The rename into place.
  if (!call()) return fail(power_gone());
  if (!replace && names_.count(file.final) != 0) {
    return fail(platform::RestoreStatus{platform::RestoreError::exists, EEXIST});
  }
  names_.erase(file.temp);
  // The replaced file's inode stays in inodes_, and durable_names_ may still point to it. A cut
  // before the folder sync therefore gives back the old content in the only_synced view.
  names_[file.final] = file.inode;
  // Its folder made durable: the rename too.
  if (!call()) return power_gone();
  sync_folder(folder_of(file.final));
  committed_.insert(file.final);
  return {};
}

void PowerCutRestore::abandon_file(platform::OutputHandle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  // An unknown handle returned above without using a call. With the power gone the temporary
  // remains, but the handle is closed all the same.
  if (call()) names_.erase(it->second.temp);
  open_.erase(it);
}

std::map<std::string, std::string> PowerCutRestore::disk_after(After how) const {
  const std::map<std::string, unsigned>& names =
      how == After::renames_reached_disk ? names_ : durable_names_;
  std::map<std::string, std::string> disk;
  for (const auto& [name, number] : names) {
    // A name in a folder that did not reach the disk is gone with it.
    const std::string folder = folder_of(name);
    if (!folder.empty() && how == After::only_synced && durable_folders_.count(folder) == 0) {
      continue;
    }
    const Inode& inode = inodes_.at(number);
    // The synced bytes, and half of those written after them.
    const std::size_t torn = inode.synced + (inode.bytes.size() - inode.synced) / 2;
    disk[name] = inode.bytes.substr(0, torn);
  }
  return disk;
}

}  // namespace unpack_test
