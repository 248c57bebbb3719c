// A restore service that knows what a power cut leaves: a target folder in memory in which
// written bytes and renames are kept apart from what has been made durable, and power that
// goes after the Nth call. Reads of the packed file go to the real service.
//
// It does what the POSIX service does, step for step: folders made on the way are made
// durable in their parents; a file is written under a temporary name; the commit syncs the
// file, renames it into place and syncs its folder; each of those three is a call of its
// own, after which the power may go. Once it has gone, every call fails.
//
// What the disk holds afterwards is asked for in two ways: as it may be at worst for the
// bytes (every rename has reached the disk, of the bytes only what was synced and half of
// the rest), and as it may be at worst for the names (only what was synced).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tests/unpack/unpack_fixture.h"

namespace unpack_test {

class PowerCutRestore final : public ForwardingRestore {
 public:
  // Power goes after call cut_after (0: never). Extended attributes longer than
  // attribute_limit bytes are refused, as a file system refuses them.
  PowerCutRestore(unsigned cut_after, std::size_t attribute_limit)
      : cut_after_(cut_after), attribute_limit_(attribute_limit) {}

  // A durable file that is there before the run.
  void put_durable(const std::string& path, const std::string& bytes);

  bool cut() const { return cut_; }
  unsigned calls() const { return calls_; }
  // Files whose commit succeeded before the power went.
  const std::set<std::string>& committed() const { return committed_; }

  enum class After { renames_reached_disk, only_synced };
  // Path -> bytes of every file under the target after the power cut (temporaries too).
  std::map<std::string, std::string> disk_after(After how) const;

  platform::RestoreStatus open_target(const char* folder) override;
  void close_target() override {}
  platform::RestoreStatus query_entry(const char* path, platform::EntryKind* kind) override;
  platform::RestoreStatus begin_file(const char* path, platform::OutputHandle* handle) override;
  platform::RestoreStatus write_file(platform::OutputHandle handle, const void* bytes,
                                     std::size_t count) override;
  platform::RestoreStatus set_extended_attribute(platform::OutputHandle handle, const char* name,
                                                 const void* value, std::size_t length) override;
  platform::RestoreStatus commit_file(platform::OutputHandle handle, std::uint16_t date,
                                      std::uint16_t time, bool read_only, bool replace,
                                      bool* times_set) override;
  void abandon_file(platform::OutputHandle handle) override;
  bool concurrent() override { return false; }

 private:
  struct Inode {
    std::string bytes;   // as written
    std::size_t synced = 0;  // bytes [0, synced) are durable
  };
  struct Open {
    std::string temp;   // path of the temporary
    std::string final;  // path it takes
    unsigned inode = 0;
  };

  // Counts a call; false when the power has gone (before or with this call's end).
  bool call();
  static std::string folder_of(const std::string& path);
  void sync_folder(const std::string& folder);

  unsigned cut_after_;
  std::size_t attribute_limit_;
  unsigned calls_ = 0;
  bool cut_ = false;
  std::map<unsigned, Inode> inodes_;
  std::map<std::string, unsigned> names_;          // as the running system sees them
  std::map<std::string, unsigned> durable_names_;  // what is on the disk
  std::set<std::string> folders_;
  std::set<std::string> durable_folders_;
  std::map<platform::OutputHandle, Open> open_;
  std::set<std::string> committed_;
  unsigned next_inode_ = 1;
  platform::OutputHandle next_handle_ = 1;
};

}  // namespace unpack_test
