// Inside the in-memory host: the tree of nodes, the handles, the faults and the counters
// that its services share (memory_host_files.cc, memory_host_services.cc) and its test API
// serves (memory_host.cc). Only testing/memory_host*.cc include this.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/kurv_names.h"
#include "platform/testing/memory_host.h"

namespace platform {

namespace memory_internal {

struct MemNode;
using DurableEntry = std::pair<std::string, std::shared_ptr<MemNode>>;  // name and node

struct MemNode {
  std::string name;
  bool folder = false;
  std::string content;
  // What a power cut leaves: the content as last synced, and (folders) the entries as the
  // folder was last synced, each under the name it had then.
  std::string durable_content;
  std::vector<DurableEntry> durable_children;
  std::uint16_t attributes = kAttrArchive;
  std::uint16_t write_date = kMemoryDefaultDate;
  std::uint16_t write_time = kMemoryDefaultTime;
  std::vector<ExtendedAttribute> eas;
  std::vector<std::shared_ptr<MemNode>> children;
  bool test_locked = false;
  int shared_opens = 0;
  bool exclusive_open = false;
};

struct MemDrive {
  std::shared_ptr<MemNode> root;
  std::uint64_t disk_size = std::numeric_limits<std::uint64_t>::max();
};

struct OpenFile {
  std::shared_ptr<MemNode> node;
  char drive = 'C';
  std::uint64_t position = 0;
  Access access = Access::read;
  bool exclusive = false;
};

struct Search {
  std::vector<FindData> matches;
  std::size_t next = 0;
};

struct Fault {
  MemoryOp op;
  std::uint32_t nth;
  HostCode code;
  bool short_write;
  std::uint32_t stored;
};

struct ReadHook {
  std::uint32_t nth;
  std::function<void()> hook;
};

using OpenHook = ReadHook;  // the Nth open, between finding its file and locking it


}  // namespace memory_internal

using memory_internal::DurableEntry;
using memory_internal::Fault;
using memory_internal::MemDrive;
using memory_internal::MemNode;
using memory_internal::OpenFile;
using memory_internal::OpenHook;
using memory_internal::ReadHook;
using memory_internal::Search;

// The state of one in-memory host.
struct MemoryHostState {
  std::map<char, MemDrive> drives;
  char current_drive = 'C';
  std::string current_directory;
  LeadByteFlags lead = no_lead_bytes();
  CaseTable upper = ascii_case_table();

  std::map<FileHandle, OpenFile> files;
  FileHandle next_file = 1;
  std::map<SearchHandle, Search> searches;
  SearchHandle next_search = 1;
  std::set<void*> allocations;
  std::uint32_t replacement_serial = 0;

  std::string output;
  std::string error;

  std::vector<Fault> faults;
  std::vector<ReadHook> read_hooks;
  std::vector<OpenHook> open_hooks;
  std::array<std::uint32_t, static_cast<std::size_t>(MemoryOp::count_)> counters{};
  bool fired = false;
  InterruptHandler interrupt = nullptr;
  bool terminal[2] = {false, false};  // standard output, standard error
  bool terminal_utf8 = false;

  // Power: steps of the file service so far, and the cut armed after a number of them.
  std::uint64_t power_steps = 0;
  std::optional<std::uint64_t> cut_after;
  PowerLoss cut_loss = PowerLoss::unsynced_lost;
  bool powered_off = false;

  std::unique_ptr<FileService> files_service;
  std::unique_ptr<MemoryService> memory_service;
  std::unique_ptr<ProcessService> process_service;
  std::unique_ptr<NlsService> nls_service;
  std::unique_ptr<ConsoleService> console_service;

  // Counts a call of op and returns the fault armed for it, if any. A call of the file
  // service is also a step of the power: once the power is cut, every such call fails with
  // 21 (the drive is not ready) and does nothing.
  std::optional<Fault> count_call(MemoryOp op) {
    std::uint32_t n = ++counters[static_cast<std::size_t>(op)];
    if (op != MemoryOp::allocate && op != MemoryOp::console && power_step()) {
      return Fault{op, n, kNotReady, false, 0};
    }
    for (const Fault& fault : faults) {
      if (fault.op == op && fault.nth == n) {
        fired = true;
        return fault;
      }
    }
    return std::nullopt;
  }

  // One step of the power; true when the power is off by now (cut before this step).
  bool power_step() {
    if (powered_off) return true;
    if (cut_after && power_steps >= *cut_after) {
      cut_power(cut_loss);
      return true;
    }
    ++power_steps;
    return false;
  }

  // Makes everything durable, as a disk with nothing pending is.
  static void settle(MemNode& node) {
    node.durable_content = node.content;
    node.durable_children.clear();
    for (const std::shared_ptr<MemNode>& c : node.children) {
      node.durable_children.emplace_back(c->name, c);
      settle(*c);
    }
  }
  void settle_all() {
    for (auto& [letter, drive] : drives) settle(*drive.root);
  }

  static void sync_file(MemNode& node) { node.durable_content = node.content; }
  static void sync_folder(MemNode& folder) {
    folder.durable_children.clear();
    for (const std::shared_ptr<MemNode>& c : folder.children) {
      folder.durable_children.emplace_back(c->name, c);
    }
  }

  // What is left of a folder after the cut, losing what was not synced.
  static void lose_unsynced(MemNode& node) {
    node.content = node.durable_content;
    if (!node.folder) return;
    node.children.clear();
    for (const DurableEntry& entry : node.durable_children) {
      entry.second->name = entry.first;
      node.children.push_back(entry.second);
      lose_unsynced(*entry.second);
    }
  }
  static void lose_contents(MemNode& node) {
    node.content = node.durable_content;
    for (const std::shared_ptr<MemNode>& c : node.children) lose_contents(*c);
  }

  void cut_power(PowerLoss loss) {
    if (powered_off) return;
    powered_off = true;
    for (auto& [letter, drive] : drives) {
      if (loss == PowerLoss::unsynced_lost) lose_unsynced(*drive.root);
      if (loss == PowerLoss::contents_lost) lose_contents(*drive.root);
    }
    // The disk as it is now is all there is.
    settle_all();
  }

  HostCode parse(std::string_view path, KurvPath* out) const {
    return parse_kurv_path(path, lead, current_drive, current_directory, out);
  }

  std::shared_ptr<MemNode> child(const MemNode& folder, std::string_view name) const {
    for (const std::shared_ptr<MemNode>& node : folder.children) {
      if (same_name(node->name, name, lead, upper)) return node;
    }
    return nullptr;
  }

  // The folder that holds the path's last name. Codes: 15 missing drive, 3 missing folder.
  HostCode parent_of(const KurvPath& path, std::shared_ptr<MemNode>* parent) const {
    auto drive = drives.find(path.drive);
    if (drive == drives.end()) return kInvalidDrive;
    std::shared_ptr<MemNode> node = drive->second.root;
    for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
      node = child(*node, path.names[i]);
      if (!node || !node->folder) return kPathNotFound;
    }
    *parent = node;
    return kOk;
  }

  // The node a path names. Codes: 15, 3, or 2 for a missing last name.
  HostCode lookup(const KurvPath& path, std::shared_ptr<MemNode>* found) const {
    if (path.names.empty()) {
      auto drive = drives.find(path.drive);
      if (drive == drives.end()) return kInvalidDrive;
      *found = drive->second.root;
      return kOk;
    }
    std::shared_ptr<MemNode> parent;
    if (HostCode code = parent_of(path, &parent); code != kOk) return code;
    *found = child(*parent, path.names.back());
    return *found ? kOk : kFileNotFound;
  }

  HostCode lookup_text(std::string_view path, std::shared_ptr<MemNode>* found) const {
    KurvPath parsed;
    if (HostCode code = parse(path, &parsed); code != kOk) return code;
    return lookup(parsed, found);
  }

  // Makes the folders of the path down to (not including) the last name when want_parent,
  // or all of them.
  std::shared_ptr<MemNode> make_folders(const KurvPath& path, std::size_t count) {
    auto drive = drives.find(path.drive);
    if (drive == drives.end()) return nullptr;
    std::shared_ptr<MemNode> node = drive->second.root;
    for (std::size_t i = 0; i < count; ++i) {
      std::shared_ptr<MemNode> next = child(*node, path.names[i]);
      if (!next) {
        next = std::make_shared<MemNode>();
        next->name = path.names[i];
        next->folder = true;
        next->attributes = kAttrDirectory;
        node->children.push_back(next);
      }
      if (!next->folder) return nullptr;
      node = next;
    }
    return node;
  }

  // Replaces the names that exist by their stored spelling.
  void stored_spelling(KurvPath* path) const {
    auto drive = drives.find(path->drive);
    if (drive == drives.end()) return;
    std::shared_ptr<MemNode> node = drive->second.root;
    for (std::string& name : path->names) {
      node = node ? child(*node, name) : nullptr;
      if (!node) break;
      name = node->name;
    }
  }

  static std::uint64_t used_bytes(const MemNode& node) {
    std::uint64_t used = node.content.size();
    for (const std::shared_ptr<MemNode>& c : node.children) used += used_bytes(*c);
    return used;
  }

  // Bytes that may still be added on the drive.
  std::uint64_t room(char drive) const {
    auto d = drives.find(drive);
    if (d == drives.end()) return 0;
    std::uint64_t used = used_bytes(*d->second.root);
    return used >= d->second.disk_size ? 0 : d->second.disk_size - used;
  }

  OpenFile* open_file(FileHandle handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : &it->second;
  }

  void release(OpenFile& file) {
    if (file.exclusive) {
      file.node->exclusive_open = false;
    } else {
      --file.node->shared_opens;
    }
  }

  static void remove_child(MemNode& parent, const std::shared_ptr<MemNode>& node) {
    auto& c = parent.children;
    c.erase(std::remove(c.begin(), c.end(), node), c.end());
  }
};

namespace memory_internal {

// A host service that answers from the shared state of one in-memory host.
template <class Service>
class OnState : public Service {
 public:
  explicit OnState(MemoryHostState* s) : s_(s) {}

 protected:
  MemoryHostState* s_;
};

// The services over one state.
std::unique_ptr<FileService> make_file_service(MemoryHostState* state);
std::unique_ptr<MemoryService> make_memory_service(MemoryHostState* state);
std::unique_ptr<ProcessService> make_process_service(MemoryHostState* state);
std::unique_ptr<NlsService> make_nls_service(MemoryHostState* state);
std::unique_ptr<ConsoleService> make_console_service(MemoryHostState* state);

}  // namespace memory_internal

}  // namespace platform
