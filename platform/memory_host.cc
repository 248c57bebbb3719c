// The in-memory host: drives, folders and files kept in a tree of nodes, served through the
// packer's host interfaces, with faults that a test arms.
//
// Each drive is a tree of nodes; a folder holds its children in the order they were made and
// names compare through the host's case table, so "a.txt" finds "A.TXT" as on Kurv. Open
// files hold their node by shared pointer, so a node deleted while open stays valid for the
// handle (as an unlinked file does on POSIX) but is no longer found by name.
//
// Sharing is the POSIX host's: a read-only open that lets others read is shared, every other
// open is exclusive; a conflict is 32. New files take attributes archive (0x20), as the POSIX
// host reports for every regular file, and the fixed default date and time: there is no
// clock, so two runs of a test give the same bytes.
//
// Faults: every service call counts against its operation; an armed fault fires once, at the
// Nth call, before the call does anything (a short write stores its first bytes and reports
// them with code 0). Read hooks run just before their read is served. Handles start at 1 and
// grow, so a stale handle is never mistaken for a new one.
#include "platform/memory_host.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "platform/host_names.h"

namespace platform {

namespace {

// The folder flag decides how a node is treated in path walks, while find_first filters on the
// directory bit in attributes, so code that sets one must keep the other in step. The stored name
// keeps the spelling it was made with; comparisons fold case.
struct MemNode {
  std::string name;
  bool folder = false;
  std::string content;
  std::uint16_t attributes = kAttrArchive;
  std::uint16_t write_date = kMemoryDefaultDate;
  std::uint16_t write_time = kMemoryDefaultTime;
  std::vector<ExtendedAttribute> eas;
  std::vector<std::shared_ptr<MemNode>> children;
  // Stands for a file held by another process: open, delete and commit answer with a sharing
  // violation, while handles already open go on working.
  bool test_locked = false;
  // At most one kind of open exists at a time: when exclusive_open is true, shared_opens is 0.
  // MemoryFiles::open_file refuses what would break this, add_handle records each open and release
  // undoes it.
  int shared_opens = 0;
  bool exclusive_open = false;
};

// The default size is the largest 64-bit value, so a drive has no practical limit until
// set_disk_size gives it one.
struct MemDrive {
  std::shared_ptr<MemNode> root;
  std::uint64_t disk_size = std::numeric_limits<std::uint64_t>::max();
};

// The drive letter is kept here because a node does not know its drive, and a write that grows the
// file needs the letter to ask for the room left. The exclusive flag tells release which of the
// node's two marks to undo.
struct OpenFile {
  std::shared_ptr<MemNode> node;
  char drive = 'C';
  std::uint64_t position = 0;
  Access access = Access::read;
  bool exclusive = false;
};

// A snapshot taken by find_first: files made or deleted afterwards do not change what find_next
// returns. The next index points at the first match not yet handed out.
struct Search {
  std::vector<FindData> matches;
  std::size_t next = 0;
};

// With short_write false the call returns code and does nothing more; with it true, code is not
// used and stored gives the number of bytes the write may take.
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

}  // namespace

// Declared ahead so that the state can own the services by unique_ptr. The types must be complete
// where the state is built and destroyed, which is why MemoryHost's constructor and destructor
// stand below the class definitions.
class MemoryFiles;
class MemoryAllocator;
class MemoryProcess;
class MemoryNls;
class MemoryConsole;

// One instance is shared by all five services and the test API, so what a test sets is seen by the
// next service call. The services it owns hold a plain pointer back to it.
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
  // Never reset, so the names of replacement files depend only on the order of calls and stay the
  // same from run to run.
  std::uint32_t replacement_serial = 0;

  std::string output;
  std::string error;

  std::vector<Fault> faults;
  std::vector<ReadHook> read_hooks;
  // Indexed by the operation's value; count_ is not an operation but gives the array its length.
  std::array<std::uint32_t, static_cast<std::size_t>(MemoryOp::count_)> counters{};
  bool fired = false;
  InterruptHandler interrupt = nullptr;

  std::unique_ptr<MemoryFiles> files_service;
  std::unique_ptr<MemoryAllocator> memory_service;
  std::unique_ptr<MemoryProcess> process_service;
  std::unique_ptr<MemoryNls> nls_service;
  std::unique_ptr<MemoryConsole> console_service;

  // Counts a call of op and returns the fault armed for it, if any.
  std::optional<Fault> count_call(MemoryOp op) {
    // Counting starts at 1 and includes calls that fail. With a fault armed for write 3, writes 1
    // and 2 pass, the third gets the fault and the fourth passes again, because the count has
    // moved on; the fault itself stays in the list. If two faults match the same call, the one
    // armed first is returned.
    std::uint32_t n = ++counters[static_cast<std::size_t>(op)];
    for (const Fault& fault : faults) {
      if (fault.op == op && fault.nth == n) {
        fired = true;
        return fault;
      }
    }
    return std::nullopt;
  }

  // Supplies the host's lead bytes, current drive and current directory, so relative paths are
  // resolved against the state at the time of the call.
  HostCode parse(std::string_view path, KurvPath* out) const {
    return parse_kurv_path(path, lead, current_drive, current_directory, out);
  }

  // Compares at each lookup instead of keeping an index, so a changed case map or lead-byte table
  // takes effect at once. If two stored names become equal under a new map, the one earlier in the
  // folder's list is found.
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
    // Stops one short of the last name, which the caller looks up itself. For three names only the
    // first two are walked; for one name or none the parent is the root. A file in the middle of
    // the path counts as a missing folder.
    for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
      node = child(*node, path.names[i]);
      if (!node || !node->folder) return kPathNotFound;
    }
    *parent = node;
    return kOk;
  }

  // The node a path names. Codes: 15, 3, or 2 for a missing last name.
  HostCode lookup(const KurvPath& path, std::shared_ptr<MemNode>* found) const {
    // A path without names means the drive's root, which has no parent to search, so it is
    // answered before parent_of.
    if (path.names.empty()) {
      auto drive = drives.find(path.drive);
      if (drive == drives.end()) return kInvalidDrive;
      *found = drive->second.root;
      return kOk;
    }
    std::shared_ptr<MemNode> parent;
    if (HostCode code = parent_of(path, &parent); code != kOk) return code;
    *found = child(*parent, path.names.back());
    // On a missing last name the result is set to null as well as the code being returned.
    return *found ? kOk : kFileNotFound;
  }

  // Parse errors come back unchanged, before the tree is touched.
  HostCode lookup_text(std::string_view path, std::shared_ptr<MemNode>* found) const {
    KurvPath parsed;
    if (HostCode code = parse(path, &parsed); code != kOk) return code;
    return lookup(parsed, found);
  }

  // Makes the folders of the path down to (not including) the last name when want_parent,
  // or all of them.
  std::shared_ptr<MemNode> make_folders(const KurvPath& path, std::size_t count) {
    // Walks the first count names and makes those that are missing: for the names A, B, F with
    // count 2, A and B are made and F is left to the caller. The result is null for a missing
    // drive or when a name on the way is a file; folders made before that point stay. The count
    // must not exceed the number of names.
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
    // Goes down the tree as long as names are found and stops at the first missing one, which
    // keeps the caller's spelling along with the names after it. If only folder DATA exists,
    // data\new.txt becomes DATA\new.txt.
    auto drive = drives.find(path->drive);
    if (drive == drives.end()) return;
    std::shared_ptr<MemNode> node = drive->second.root;
    for (std::string& name : path->names) {
      node = node ? child(*node, name) : nullptr;
      if (!node) break;
      name = node->name;
    }
  }

  // Counts file contents only, not names, folders or extended attributes. A file deleted while
  // open is out of the tree and no longer counted.
  static std::uint64_t used_bytes(const MemNode& node) {
    std::uint64_t used = node.content.size();
    for (const std::shared_ptr<MemNode>& c : node.children) used += used_bytes(*c);
    return used;
  }

  // Bytes that may still be added on the drive.
  std::uint64_t room(char drive) const {
    // Recounts the whole drive at each call, so no running total has to be kept right by the code
    // that changes files. With a size of 100 and 60 bytes used the result is 40; it is 0 when the
    // size was set below what is in use, so the unsigned subtraction cannot wrap, and 0 for a
    // drive that was removed.
    auto d = drives.find(drive);
    if (d == drives.end()) return 0;
    std::uint64_t used = used_bytes(*d->second.root);
    return used >= d->second.disk_size ? 0 : d->second.disk_size - used;
  }

  // The pointer stays valid while other handles are added, since map elements do not move, but not
  // after this handle is closed.
  OpenFile* open_file(FileHandle handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : &it->second;
  }

  // Undoes what add_handle marked on the node. It must run exactly once per handle and before the
  // handle's entry is erased, or the file would stay shared or locked for later opens.
  void release(OpenFile& file) {
    if (file.exclusive) {
      file.node->exclusive_open = false;
    } else {
      --file.node->shared_opens;
    }
  }

  // Finds the node by identity, not by name. Pass a shared pointer of your own, not a reference
  // into the children list: the removal shifts the list's elements while it still compares against
  // the argument.
  static void remove_child(MemNode& parent, const std::shared_ptr<MemNode>& node) {
    auto& c = parent.children;
    c.erase(std::remove(c.begin(), c.end(), node), c.end());
  }
};

namespace {

// Strictly smaller, because copy_out adds a terminating zero: a text of 3 bytes needs a buffer of
// 4.
bool fits(std::string_view text, std::size_t size) { return text.size() < size; }

// Does no bounds check of its own; callers test the length first, with fits or against the longest
// name.
void copy_out(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

}  // namespace

// --- files and directories ----------------------------------------------------------------

// A host service that answers from the shared state of one in-memory host.
template <class Service>
class OnState : public Service {
 public:
  explicit OnState(MemoryHostState* s) : s_(s) {}

 protected:
  // Not owned. The state owns the service, so the pointer is good for as long as the service
  // exists.
  MemoryHostState* s_;
};

class MemoryFiles final : public OnState<FileService> {
 public:
  using OnState::OnState;

  HostCode open_file(const char* path, const OpenMode& mode, FileHandle* handle) override {
    assert(path != nullptr && handle != nullptr);
    // Counted before the path is even parsed, so opens that fail for another reason also use up a
    // place in the count.
    if (std::optional<Fault> f = s_->count_call(MemoryOp::open)) return f->code;
    KurvPath parsed;
    std::shared_ptr<MemNode> parent;
    if (HostCode code = file_parent(path, &parsed, &parent); code != kOk) return code;
    std::shared_ptr<MemNode> node = s_->child(*parent, parsed.names.back());
    const bool writes = mode.access != Access::read;
    // Writing needs the file alone whatever sharing was asked for; a reader is exclusive only when
    // it asks that others may do nothing.
    const bool exclusive = writes || mode.sharing == Sharing::others_may_nothing;
    if (node) {
      if (node->folder) return kAccessDenied;
      if (node->test_locked) return kSharingViolation;
      if (mode.if_exists == IfExists::fail) return kFileExists;
      // An exclusive holder keeps everyone out, while shared readers keep out only an exclusive
      // open. Two sharing readers therefore coexist, and a writer that comes third gets a sharing
      // violation.
      if (node->exclusive_open || (exclusive && node->shared_opens > 0)) {
        return kSharingViolation;
      }
      if (writes && (node->attributes & kAttrReadOnly)) return kAccessDenied;
      // Emptied only after every check has passed, so a refused open leaves the content alone. The
      // node is reused, which keeps its attributes, dates and extended attributes.
      if (mode.if_exists == IfExists::replace) node->content.clear();
    } else {
      // A file made here takes its spelling from the caller's path and its attributes and dates
      // from the node's defaults.
      if (mode.if_missing == IfMissing::fail) return kFileNotFound;
      node = std::make_shared<MemNode>();
      node->name = parsed.names.back();
      parent->children.push_back(node);
    }
    *handle = add_handle(node, parsed.drive, mode.access, exclusive);
    return kOk;
  }

  HostCode read_file(FileHandle handle, void* buffer, std::uint32_t count,
                     std::uint32_t* got) override {
    assert(got != nullptr);
    *got = 0;
    // The fault and the call number are taken before the hooks run, so neither a hook that clears
    // the faults nor one that reads files itself changes what this read does. An armed fault does
    // not keep the hooks from running.
    std::optional<Fault> f = s_->count_call(MemoryOp::read);
    const std::uint32_t n = s_->counters[static_cast<std::size_t>(MemoryOp::read)];
    // A copy: the hook may arm further hooks or faults.
    const std::vector<ReadHook> hooks = s_->read_hooks;
    for (const ReadHook& hook : hooks) {
      if (hook.nth == n && hook.hook) hook.hook();
    }
    if (f) return f->code;
    // Looked up after the hooks, since a hook may close the handle or change the file; a pointer
    // taken earlier could be dangling by now.
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    if (file->access == Access::write) return kAccessDenied;
    const std::string& content = file->node->content;
    // At or past the end a read succeeds with 0 bytes, and that is how the caller learns of the
    // end of the file.
    if (file->position >= content.size()) return kOk;
    std::uint64_t left = content.size() - file->position;
    // The minimum is taken in 64 bits and is never above count, so narrowing it to 32 bits loses
    // nothing. With 10 bytes of content, position 8 and count 6, the read takes 2.
    std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, count));
    assert(buffer != nullptr || take == 0);
    if (take > 0) std::memcpy(buffer, content.data() + file->position, take);
    file->position += take;
    *got = take;
    return kOk;
  }

  HostCode write_file(FileHandle handle, const void* buffer, std::uint32_t count,
                      std::uint32_t* written) override {
    assert(written != nullptr);
    *written = 0;
    std::uint32_t allowed = count;
    if (std::optional<Fault> f = s_->count_call(MemoryOp::write)) {
      if (!f->short_write) return f->code;
      // Kept below count so that the write is really short: with count 10, a stored value of 4
      // gives 4 and a stored value of 20 gives 9. The write then goes on as usual and reports the
      // smaller number with success.
      allowed = count == 0 ? 0 : std::min(f->stored, count - 1);
    }
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    if (file->access == Access::read) return kAccessDenied;
    std::string& content = file->node->content;
    // Only bytes past the present end need room; overwriting costs nothing, even on a full drive.
    const std::uint64_t end = file->position + allowed;
    if (end > content.size()) {
      // Growth beyond the room left on the drive is cut, as a full disk cuts a write.
      std::uint64_t growth = end - content.size();
      std::uint64_t room = s_->room(file->drive);
      if (growth > room) {
        // Example: 10 bytes of content, position 8, count 6 and room for 1. The end would be 14,
        // the growth 4 and the excess 3, so 3 bytes are written and the file ends at 11. If the
        // excess takes up the whole write, the result is disk full instead of a success with 0
        // bytes.
        std::uint64_t over = growth - room;
        allowed = over >= allowed ? 0 : static_cast<std::uint32_t>(allowed - over);
        if (allowed == 0 && count > 0) return kDiskFull;
      }
    }
    if (allowed > 0) {
      assert(buffer != nullptr);
      // When the position lies past the end after a seek, the resize fills the gap with zero
      // bytes. This must come before the copy, which writes into the string's own storage.
      if (file->position + allowed > content.size()) content.resize(file->position + allowed);
      std::memcpy(content.data() + file->position, buffer, allowed);
    }
    file->position += allowed;
    *written = allowed;
    return kOk;
  }

  // A position past the end is accepted and does not change the file by itself; only a later write
  // does. A call with offset 0 from current just reports the position.
  HostCode seek_file(FileHandle handle, std::int64_t offset, SeekFrom from,
                     std::uint64_t* new_position) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::seek)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    std::int64_t base = 0;
    if (from == SeekFrom::current) base = static_cast<std::int64_t>(file->position);
    if (from == SeekFrom::end) base = static_cast<std::int64_t>(file->node->content.size());
    // Tested before the sum is converted to unsigned, where a negative position would turn into a
    // huge one. From base 10 an offset of -10 gives 0 and -11 is refused, with the position left
    // as it was.
    if (offset < 0 && -offset > base) return kNegativeSeek;
    file->position = static_cast<std::uint64_t>(base + offset);
    if (new_position) *new_position = file->position;
    return kOk;
  }

  // Growth is filled with zero bytes and must fit in the room left on the drive; nothing is cut to
  // fit as in a write. The handle's position does not move, so after shrinking it may lie past the
  // end.
  HostCode set_file_size(FileHandle handle, std::uint64_t size) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::set_size)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    if (file->access == Access::read) return kAccessDenied;
    std::string& content = file->node->content;
    if (size > content.size() && size - content.size() > s_->room(file->drive)) return kDiskFull;
    // Sizes above 32 bits are refused even on a drive without a limit.
    if (size > std::numeric_limits<std::uint32_t>::max()) return kDiskFull;
    content.resize(static_cast<std::size_t>(size));
    return kOk;
  }

  HostCode close_file(FileHandle handle) override {
    // The handle is released even when a fault is armed, as a host closes the handle of a
    // close that fails; the code still reaches the caller.
    std::optional<Fault> f = s_->count_call(MemoryOp::close);
    auto it = s_->files.find(handle);
    // For an unknown handle an armed fault's code wins over invalid handle.
    if (it == s_->files.end()) return f ? f->code : kInvalidHandle;
    s_->release(it->second);
    s_->files.erase(it);
    return f ? f->code : kOk;
  }

  // Open handles do not prevent the deletion: only the name goes, and the node lives until its
  // last handle is closed. Folders and read-only files are refused.
  HostCode delete_file(const char* path) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::delete_file)) return f->code;
    KurvPath parsed;
    std::shared_ptr<MemNode> parent;
    if (HostCode code = file_parent(path, &parsed, &parent); code != kOk) return code;
    std::shared_ptr<MemNode> node = s_->child(*parent, parsed.names.back());
    if (!node) return kFileNotFound;
    if (node->folder || (node->attributes & kAttrReadOnly)) return kAccessDenied;
    if (node->test_locked) return kSharingViolation;
    MemoryHostState::remove_child(*parent, node);
    return kOk;
  }

  // Dates, size and attributes are read from the node at the moment of the call, so writes through
  // the same handle show at once.
  HostCode query_file_info(FileHandle handle, FileInfo* info) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::query_info)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    const MemNode& node = *file->node;
    info->write_date = node.write_date;
    info->write_time = node.write_time;
    info->size = node.content.size();
    info->attributes = node.attributes;
    // Computed in 64 bits and capped at the largest 32-bit value, so an oversized list does not
    // wrap to a small length.
    std::uint64_t list = ea_list_size(node.eas);
    info->ea_list_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(list, std::numeric_limits<std::uint32_t>::max()));
    return kOk;
  }

  HostCode query_all_extended_attributes(FileHandle handle, std::uint8_t* buffer,
                                         std::uint32_t size) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::query_eas)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    // The list is written out from the node at each call; the result of the writer, including its
    // refusals, goes straight back to the caller.
    return write_ea_list(file->node->eas, buffer, size);
  }

  HostCode set_file_dates(FileHandle handle, std::uint16_t write_date,
                          std::uint16_t write_time) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::set_dates)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    // Checked before either field is stored, so a refused call leaves both the old date and the
    // old time.
    if (!valid_date_time(write_date, write_time)) return kInvalidParameter;
    file->node->write_date = write_date;
    file->node->write_time = write_time;
    return kOk;
  }

  HostCode query_path_attributes(const char* path, std::uint16_t* attributes) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::query_attributes)) return f->code;
    std::shared_ptr<MemNode> node;
    if (HostCode code = s_->lookup_text(path, &node); code != kOk) return code;
    *attributes = node->attributes;
    return kOk;
  }

  HostCode set_path_attributes(const char* path, std::uint16_t attributes) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::set_attributes)) return f->code;
    std::shared_ptr<MemNode> node;
    if (HostCode code = s_->lookup_text(path, &node); code != kOk) return code;
    constexpr std::uint16_t kSettable = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    // Bits outside the settable ones are dropped without an error. The directory bit comes from
    // the node's kind and not from the caller, so this call cannot make a file look like a folder
    // or the reverse.
    node->attributes = static_cast<std::uint16_t>((attributes & kSettable) |
                                                  (node->folder ? kAttrDirectory : 0));
    return kOk;
  }

  // The path need not exist: missing names are returned as the caller spelled them. The output
  // buffer is written only on success.
  HostCode query_full_path(const char* path, char* out, std::size_t out_size) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::full_path)) return f->code;
    KurvPath parsed;
    if (HostCode code = s_->parse(path, &parsed); code != kOk) return code;
    // Names that exist are given as stored, so two spellings of one file give one text.
    s_->stored_spelling(&parsed);
    std::string text = kurv_path_text(parsed);
    if (text.size() > kMaxKurvPath || !fits(text, out_size)) return kFilenameTooLong;
    copy_out(text, out);
    return kOk;
  }

  HostCode find_first(const char* pattern, std::uint16_t attribute_filter, SearchHandle* search,
                      FindData* match) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::find_first)) return f->code;
    KurvPath parsed;
    if (HostCode code = s_->parse(pattern, &parsed); code != kOk) return code;
    // A bare root has no last name to serve as a pattern.
    if (parsed.names.empty()) return kFileNotFound;
    std::shared_ptr<MemNode> parent;
    if (HostCode code = s_->parent_of(parsed, &parent); code != kOk) return code;
    const std::string& wanted = parsed.names.back();
    Search found;
    // The filter names kinds to include in addition to ordinary files. A filter of hidden alone
    // leaves system and directory excluded, so ordinary and hidden files match; a filter of 0
    // leaves out all three kinds.
    const std::uint16_t excluded =
        static_cast<std::uint16_t>((kAttrHidden | kAttrSystem | kAttrDirectory) & ~attribute_filter);
    for (const std::shared_ptr<MemNode>& node : parent->children) {
      if (node->attributes & excluded) continue;
      // The name must fit FindData's fixed buffer and its length a single byte, so longer names
      // are passed over.
      if (node->name.size() > kMaxKurvName) continue;
      if (!wildcard_match(wanted, node->name, s_->lead, s_->upper)) continue;
      FindData data;
      data.write_date = node->write_date;
      data.write_time = node->write_time;
      data.attributes = node->attributes;
      data.name_length = static_cast<std::uint8_t>(node->name.size());
      copy_out(node->name, data.name);
      found.matches.push_back(data);
    }
    if (found.matches.empty()) return kFileNotFound;
    // Ordered by the bytes of the stored names, so the results do not depend on the order in which
    // a test made the files.
    std::sort(found.matches.begin(), found.matches.end(),
              [](const FindData& a, const FindData& b) { return std::strcmp(a.name, b.name) < 0; });
    *match = found.matches[0];
    // Match 0 is returned by this call, so find_next goes on from 1. No handle is made when
    // nothing matches, which leaves the caller nothing to close in that case.
    found.next = 1;
    *search = s_->next_search++;
    s_->searches.emplace(*search, std::move(found));
    return kOk;
  }

  HostCode find_next(SearchHandle search, FindData* match) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::find_next)) return f->code;
    auto it = s_->searches.find(search);
    if (it == s_->searches.end()) return kInvalidHandle;
    Search& found = it->second;
    // Running out of matches does not end the search: its entry stays until find_close, and
    // further calls give the same code.
    if (found.next >= found.matches.size()) return kNoMoreFiles;
    *match = found.matches[found.next++];
    return kOk;
  }

  // Not counted, so no fault can be armed for it. A second close of the same handle gives invalid
  // handle.
  HostCode find_close(SearchHandle search) override {
    return s_->searches.erase(search) ? kOk : kInvalidHandle;
  }

  // Drives are numbered from A as 1, so C gives 3. In the map bit 0 is A: a host with drives A and
  // C gives binary 101, which is 5.
  HostCode query_current_drive(std::uint16_t* drive, std::uint32_t* drive_map) override {
    *drive = static_cast<std::uint16_t>(s_->current_drive - 'A' + 1);
    std::uint32_t map = 0;
    for (const auto& [letter, d] : s_->drives) map |= 1u << (letter - 'A');
    *drive_map = map;
    return kOk;
  }

  HostCode query_current_directory(std::uint16_t drive, char* buffer, std::size_t size) override {
    // Number 0 stands for the current drive and 3 for C. Numbers above 26 are refused on the next
    // line, whatever character they produced here.
    char letter = drive == 0 ? s_->current_drive : static_cast<char>('A' + drive - 1);
    if (drive > 26 || !s_->drives.count(letter)) return kInvalidDrive;
    std::string_view text;  // another drive than the current one: its root
    // The directory is returned as it was set, without the drive letter.
    if (letter == s_->current_drive) text = s_->current_directory;
    if (!fits(text, size)) return kFilenameTooLong;
    copy_out(text, buffer);
    return kOk;
  }

  HostCode create_replacement(const char* path, char* temp_path, std::size_t size,
                              FileHandle* handle) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::create_replacement)) return f->code;
    KurvPath parsed;
    if (HostCode code = s_->parse(path, &parsed); code != kOk) return code;
    if (parsed.names.empty()) return kAccessDenied;
    std::shared_ptr<MemNode> parent;
    if (HostCode code = s_->parent_of(parsed, &parent); code != kOk) return code;
    std::string name;
    do {
      // The loop passes over names already in the folder. The serial goes up for each try, so the
      // first call on a new host gives .pack-1 and the next .pack-2.
      name = ".pack-" + std::to_string(++s_->replacement_serial);
    } while (s_->child(*parent, name));
    KurvPath temp = parsed;
    // Gives the folders their stored spelling. The last name may be changed too, which does no
    // harm since it is replaced right after.
    s_->stored_spelling(&temp);
    temp.names.back() = name;
    std::string text = kurv_path_text(temp);
    // Checked before the node is made, so a path that is too long leaves no file behind. The new
    // file goes in the target's folder, and the target itself need not exist.
    if (text.size() > kMaxKurvPath || !fits(text, size)) return kFilenameTooLong;
    auto node = std::make_shared<MemNode>();
    node->name = name;
    parent->children.push_back(node);
    copy_out(text, temp_path);
    *handle = add_handle(node, parsed.drive, Access::read_write, true);
    return kOk;
  }

  HostCode commit_replacement(FileHandle handle, const char* temp_path,
                              const char* path) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::commit_replacement)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    std::shared_ptr<MemNode> temp;
    if (HostCode code = s_->lookup_text(temp_path, &temp); code != kOk) return code;
    // The handle and the temporary path must lead to the same node, or the caller could put a file
    // other than the one it wrote in the target's place.
    if (temp != file->node) return kInvalidParameter;
    KurvPath target;
    if (HostCode code = s_->parse(path, &target); code != kOk) return code;
    if (target.names.empty()) return kAccessDenied;
    std::shared_ptr<MemNode> parent;
    if (HostCode code = s_->parent_of(target, &parent); code != kOk) return code;
    std::shared_ptr<MemNode> original = s_->child(*parent, target.names.back());
    if (original && original->folder) return kAccessDenied;
    // The original may be open through this host's handles (the caller's own, which keep it
    // from others until it is replaced); a file that another process holds is refused.
    if (original && original->test_locked) return kSharingViolation;
    std::string name = target.names.back();
    if (original) {
      // From here on nothing can be refused: every check comes before the first change, so a
      // failed commit leaves both files as they were. The original's attributes and dates
      // overwrite those of the temporary, so a date set on the temporary before the commit is lost
      // when an original exists.
      temp->eas = original->eas;
      temp->attributes = original->attributes;
      temp->write_date = original->write_date;
      temp->write_time = original->write_time;
      // Keeps the stored spelling: committing to a.txt over A.TXT leaves the name A.TXT.
      name = original->name;
      // Handles still open on the original keep its node and go on reading the old content.
      MemoryHostState::remove_child(*parent, original);
    }
    KurvPath temp_parsed;
    if (s_->parse(temp_path, &temp_parsed) == kOk) {
      std::shared_ptr<MemNode> temp_parent;
      if (s_->parent_of(temp_parsed, &temp_parent) == kOk) {
        // Takes the node out under its temporary place before it is added again below; otherwise
        // the tree would hold it twice and its bytes would be counted twice. The handle stays
        // valid, because it refers to the node and not to the name.
        MemoryHostState::remove_child(*temp_parent, temp);
      }
    }
    temp->name = name;
    parent->children.push_back(temp);
    return kOk;
  }

 private:
  // Parses the path of a file (not a drive's root) and finds the folder that holds it.
  HostCode file_parent(const char* path, KurvPath* parsed, std::shared_ptr<MemNode>* parent) {
    if (HostCode code = s_->parse(path, parsed); code != kOk) return code;
    if (parsed->names.empty()) {
      // Tells a root on an existing drive, which is not a file, from a drive that does not exist,
      // since parent_of is not reached for either.
      return s_->drives.count(parsed->drive) ? kAccessDenied : kInvalidDrive;
    }
    return s_->parent_of(*parsed, parent);
  }

  // Marks the node as open and must be matched by release. It does not test for conflicts: the
  // caller has done so, or has just made the node.
  FileHandle add_handle(const std::shared_ptr<MemNode>& node, char drive, Access access,
                        bool exclusive) {
    OpenFile file;
    file.node = node;
    file.drive = drive;
    file.access = access;
    file.exclusive = exclusive;
    if (exclusive) {
      node->exclusive_open = true;
    } else {
      ++node->shared_opens;
    }
    FileHandle handle = s_->next_file++;
    s_->files.emplace(handle, std::move(file));
    return handle;
  }
};

// --- memory, process, national-language tables, console ----------------------------------

class MemoryAllocator final : public OnState<MemoryService> {
 public:
  using OnState::OnState;
  HostCode allocate_memory(std::size_t size, void** block) override {
    assert(block != nullptr);
    *block = nullptr;
    if (std::optional<Fault> f = s_->count_call(MemoryOp::allocate)) return f->code;
    // malloc may return null for size 0, which would look like lack of memory; asking for 1 byte
    // gives an empty request a block of its own that can be freed.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) return kNotEnoughMemory;
    // Recorded so that a test can count the blocks still live and the host's destructor can free
    // them.
    s_->allocations.insert(p);
    *block = p;
    return kOk;
  }
  void free_memory(void* block) override {
    if (!block) return;
    auto it = s_->allocations.find(block);
    assert(it != s_->allocations.end() && "block not allocated by this host");
    // In a build without asserts an unknown block, such as one freed before, is ignored and does
    // not reach free.
    if (it == s_->allocations.end()) return;
    s_->allocations.erase(it);
    std::free(block);
  }
};

class MemoryProcess final : public OnState<ProcessService> {
 public:
  using OnState::OnState;
  HostCode install_interrupt_handler(InterruptHandler handler,
                                     InterruptHandler* previous) override {
    // The old handler is handed out before it is overwritten, so the caller can put it back later.
    // It is null when none was installed.
    if (previous) *previous = s_->interrupt;
    s_->interrupt = handler;
    return kOk;
  }
};

class MemoryNls final : public OnState<NlsService> {
 public:
  using OnState::OnState;
  // Turns the 256 flags into pairs of first and last byte, ended by two zeros. Lead bytes 0x81 to
  // 0x9F and 0xE0 to 0xFC give 81 9F E0 FC 00 00, which needs a size of 6; a table without lead
  // bytes still needs 2. A buffer that is too small is left untouched.
  HostCode query_dbcs_ranges(std::uint8_t* pairs, std::size_t size) override {
    std::vector<std::uint8_t> out;
    for (unsigned b = 0; b < 256;) {
      if (!s_->lead[b]) {
        ++b;
        continue;
      }
      // The inner loop stops one past the run, hence b - 1 for its last byte. The counter is wider
      // than a byte so that it can reach 256 when the run ends at 0xFF.
      unsigned first = b;
      while (b < 256 && s_->lead[b]) ++b;
      out.push_back(static_cast<std::uint8_t>(first));
      out.push_back(static_cast<std::uint8_t>(b - 1));
    }
    out.push_back(0);
    out.push_back(0);
    if (out.size() > size) return kInvalidParameter;
    std::memcpy(pairs, out.data(), out.size());
    return kOk;
  }
  HostCode query_case_map(std::uint8_t* table) override {
    // Works in place: each of the 256 entries is taken as a character and replaced by its upper
    // case. A caller that wants the whole map fills the table with 0 to 255 first.
    for (std::size_t i = 0; i < 256; ++i) table[i] = s_->upper[table[i]];
    return kOk;
  }
};

class MemoryConsole final : public OnState<ConsoleService> {
 public:
  using OnState::OnState;
  HostCode write_console(Stream stream, const void* bytes, std::size_t length) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::console)) return f->code;
    std::string& to = stream == Stream::standard_output ? s_->output : s_->error;
    // Appended by length, so zero bytes in the output are kept and no terminator is needed.
    to.append(static_cast<const char*>(bytes), length);
    return kOk;
  }
};

// --- the test API ---------------------------------------------------------------------------

MemoryHost::MemoryHost() : state_(std::make_unique<MemoryHostState>()) {
  add_drive('C');
  // The services get the address of the heap-held state, not of the MemoryHost object, so the
  // state must exist before any of them is made.
  state_->files_service = std::make_unique<MemoryFiles>(state_.get());
  state_->memory_service = std::make_unique<MemoryAllocator>(state_.get());
  state_->process_service = std::make_unique<MemoryProcess>(state_.get());
  state_->nls_service = std::make_unique<MemoryNls>(state_.get());
  state_->console_service = std::make_unique<MemoryConsole>(state_.get());
}

MemoryHost::~MemoryHost() {
  // Frees the blocks that the code under test did not give back; pointers to them are invalid once
  // the host is gone.
  for (void* block : state_->allocations) std::free(block);
}

// The pointers are borrowed: they must not be used after the host is destroyed. Repeated calls
// return the same services, with the same counters and files behind them.
PackerHost MemoryHost::services() {
  PackerHost services;
  services.files = state_->files_service.get();
  services.memory = state_->memory_service.get();
  services.process = state_->process_service.get();
  services.nls = state_->nls_service.get();
  services.console = state_->console_service.get();
  return services;
}

namespace {
char drive_letter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  assert(letter >= 'A' && letter <= 'Z');
  return letter;
}
}  // namespace

void MemoryHost::add_drive(char letter) {
  letter = drive_letter(letter);
  MemDrive& drive = state_->drives[letter];
  // The lookup above makes an empty entry for a new letter, and only such an entry gets a root.
  // Adding a drive that exists keeps its files and its size.
  if (!drive.root) {
    drive.root = std::make_shared<MemNode>();
    drive.root->folder = true;
    drive.root->attributes = kAttrDirectory;
  }
}

// Later paths on the drive get invalid drive, but open handles keep their nodes. Through them,
// reading and overwriting still work, while growth fails with disk full because the room is 0.
void MemoryHost::remove_drive(char letter) { state_->drives.erase(drive_letter(letter)); }

void MemoryHost::set_current_drive(char letter) {
  letter = drive_letter(letter);
  add_drive(letter);
  state_->current_drive = letter;
  // There is one current directory for the host, not one for each drive. Set the drive first and
  // the directory second, or the directory is lost.
  state_->current_directory.clear();
}

void MemoryHost::set_current_directory(std::string_view directory) {
  // Stored without a check. If the folder does not exist, it shows only later, when a relative
  // path is looked up.
  state_->current_directory.assign(directory);
}

void MemoryHost::set_disk_size(char letter, std::uint64_t bytes) {
  letter = drive_letter(letter);
  add_drive(letter);
  // May be set below what is already stored: the files stay, and growth is refused until enough
  // has been deleted.
  state_->drives[letter].disk_size = bytes;
}

bool MemoryHost::make_folder(std::string_view path) {
  KurvPath parsed;
  if (state_->parse(path, &parsed) != kOk) return false;
  // Also true when the folder exists already, and for the root of an existing drive, where there
  // is nothing to make.
  return state_->make_folders(parsed, parsed.names.size()) != nullptr;
}

// Works on the tree directly: no call is counted, no fault fires, and locks, open handles and the
// drive's size are not consulted. Missing folders on the way are made.
bool MemoryHost::put_file(std::string_view path, std::string_view content,
                          std::uint16_t attributes, std::uint16_t write_date,
                          std::uint16_t write_time) {
  KurvPath parsed;
  if (state_->parse(path, &parsed) != kOk || parsed.names.empty()) return false;
  std::shared_ptr<MemNode> parent = state_->make_folders(parsed, parsed.names.size() - 1);
  if (!parent) return false;
  std::shared_ptr<MemNode> node = state_->child(*parent, parsed.names.back());
  if (node && node->folder) return false;
  if (!node) {
    node = std::make_shared<MemNode>();
    node->name = parsed.names.back();
    parent->children.push_back(node);
  }
  // An existing file is changed in its node, so handles already open see the new content, and its
  // extended attributes and test lock remain.
  node->content.assign(content);
  node->attributes = static_cast<std::uint16_t>(attributes & ~kAttrDirectory);
  node->write_date = write_date;
  node->write_time = write_time;
  return true;
}

bool MemoryHost::set_file_attributes(std::string_view path, std::uint16_t attributes) {
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) != kOk) return false;
  // Unlike the service call, this stores bits outside the settable ones as well; only the
  // directory bit is still taken from the node's kind.
  node->attributes = static_cast<std::uint16_t>((attributes & ~kAttrDirectory) |
                                                (node->folder ? kAttrDirectory : 0));
  return true;
}

bool MemoryHost::set_file_dates(std::string_view path, std::uint16_t write_date,
                                std::uint16_t write_time) {
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) != kOk) return false;
  node->write_date = write_date;
  node->write_time = write_time;
  return true;
}

bool MemoryHost::add_extended_attribute(std::string_view path, std::string_view name,
                                        std::string_view value, bool critical) {
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) != kOk || node->folder) return false;
  // Added at the end without a search for the same name, so adding a name twice leaves two entries
  // in that order.
  node->eas.push_back({std::string(name), std::string(value), critical});
  return true;
}

bool MemoryHost::remove_path(std::string_view path) {
  KurvPath parsed;
  if (state_->parse(path, &parsed) != kOk || parsed.names.empty()) return false;
  std::shared_ptr<MemNode> parent;
  if (state_->parent_of(parsed, &parent) != kOk) return false;
  std::shared_ptr<MemNode> node = state_->child(*parent, parsed.names.back());
  if (!node) return false;
  // A folder goes together with everything below it, and read-only files and locks do not stop the
  // removal. Open handles keep their nodes.
  MemoryHostState::remove_child(*parent, node);
  return true;
}

bool MemoryHost::file_exists(std::string_view path) const {
  std::shared_ptr<MemNode> node;
  return state_->lookup_text(path, &node) == kOk && !node->folder;
}

bool MemoryHost::folder_exists(std::string_view path) const {
  std::shared_ptr<MemNode> node;
  return state_->lookup_text(path, &node) == kOk && node->folder;
}

std::string MemoryHost::file_content(std::string_view path) const {
  std::shared_ptr<MemNode> node;
  // A missing path, a folder and an empty file all give an empty string; file_exists tells them
  // apart.
  if (state_->lookup_text(path, &node) != kOk) return {};
  return node->content;
}

std::uint16_t MemoryHost::file_attributes(std::string_view path) const {
  std::shared_ptr<MemNode> node;
  // A result of 0 can mean a missing path or a node without attributes.
  return state_->lookup_text(path, &node) == kOk ? node->attributes : 0;
}

std::uint16_t MemoryHost::file_write_date(std::string_view path) const {
  std::shared_ptr<MemNode> node;
  return state_->lookup_text(path, &node) == kOk ? node->write_date : 0;
}

std::uint16_t MemoryHost::file_write_time(std::string_view path) const {
  std::shared_ptr<MemNode> node;
  return state_->lookup_text(path, &node) == kOk ? node->write_time : 0;
}

std::vector<MemoryExtendedAttribute> MemoryHost::extended_attributes(std::string_view path) const {
  std::vector<MemoryExtendedAttribute> list;
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) != kOk) return list;
  for (const ExtendedAttribute& ea : node->eas) list.push_back({ea.name, ea.value, ea.critical});
  return list;
}

std::vector<std::string> MemoryHost::list_folder(std::string_view path) const {
  std::vector<std::string> names;
  std::shared_ptr<MemNode> node;
  // A file gives an empty list, just as a missing path does.
  if (state_->lookup_text(path, &node) != kOk || !node->folder) return names;
  for (const std::shared_ptr<MemNode>& c : node->children) names.push_back(c->name);
  // Sorted by the bytes of the stored names, so a test can compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// These counts let a test check at its end that every handle, search and block was given back. A
// search that ran to its last match still counts until it is closed.
std::size_t MemoryHost::open_file_count() const { return state_->files.size(); }
std::size_t MemoryHost::open_search_count() const { return state_->searches.size(); }
std::size_t MemoryHost::live_allocation_count() const { return state_->allocations.size(); }

void MemoryHost::set_dbcs_ranges(
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& ranges) {
  // The old table is dropped first, so the ranges given are the complete new set and an empty list
  // means no lead bytes.
  state_->lead = no_lead_bytes();
  for (const auto& [first, last] : ranges) {
    // A first byte of 0 ends the list, matching the two zeros that query_dbcs_ranges puts at the
    // end.
    if (first == 0) break;
    // The counter is wider than a byte, so a range that ends at 0xFF stops instead of wrapping to
    // 0 and going on for ever.
    for (unsigned b = first; b <= last; ++b) state_->lead[b] = true;
  }
}

void MemoryHost::set_case_map(const std::uint8_t (&upper)[256]) {
  std::copy(std::begin(upper), std::end(upper), state_->upper.begin());
}

std::string MemoryHost::standard_output() const { return state_->output; }
std::string MemoryHost::standard_error() const { return state_->error; }
void MemoryHost::clear_console() {
  state_->output.clear();
  state_->error.clear();
}

void MemoryHost::fail_call(MemoryOp op, std::uint32_t nth, HostCode code) {
  assert(op != MemoryOp::count_ && nth > 0);
  // The number counts from the creation of the host or the last reset_counters, not from this
  // call: after 5 writes, a fault for the next one needs 6, and one for 2 does not fire unless the
  // counters are reset.
  state_->faults.push_back({op, nth, code, false, 0});
}

void MemoryHost::short_write(std::uint32_t nth, std::uint32_t stored) {
  assert(nth > 0);
  // The call reports success with fewer bytes than asked, so it tests whether the caller compares
  // the count written with the count requested. It uses the same write counter as fail_call.
  state_->faults.push_back({MemoryOp::write, nth, kOk, true, stored});
}

void MemoryHost::fail_allocation(std::uint32_t nth) {
  fail_call(MemoryOp::allocate, nth, kNotEnoughMemory);
}

void MemoryHost::lock_file(std::string_view path) {
  std::shared_ptr<MemNode> node;
  // A path that is not found is ignored without a sign. The lock sits on the node, so it follows
  // the file when a commit gives it another name.
  if (state_->lookup_text(path, &node) == kOk) node->test_locked = true;
}

void MemoryHost::unlock_file(std::string_view path) {
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) == kOk) node->test_locked = false;
}

void MemoryHost::on_read(std::uint32_t nth, std::function<void()> hook) {
  assert(nth > 0);
  // Hooks share the counter of the read calls. Several hooks for the same read run in the order in
  // which they were added.
  state_->read_hooks.push_back({nth, std::move(hook)});
}

void MemoryHost::deliver_interrupt() {
  // The handler runs at once, inside this call. Called from a read hook, it arrives in the middle
  // of the read, before the data is copied.
  if (state_->interrupt) state_->interrupt();
}

InterruptHandler MemoryHost::interrupt_handler() const { return state_->interrupt; }

bool MemoryHost::fault_fired() const { return state_->fired; }

std::uint32_t MemoryHost::calls(MemoryOp op) const {
  assert(op != MemoryOp::count_);
  return state_->counters[static_cast<std::size_t>(op)];
}

void MemoryHost::reset_counters() {
  // Armed faults and hooks stay in their lists, so one whose number has passed can come due again
  // under the new count.
  state_->counters.fill(0);
  state_->fired = false;
}

void MemoryHost::clear_faults() {
  state_->faults.clear();
  state_->read_hooks.clear();
  state_->fired = false;
  // A lambda can call itself only through a name that has a type already, hence the std::function
  // captured by reference.
  std::function<void(MemNode&)> unlock = [&unlock](MemNode& node) {
    node.test_locked = false;
    for (const std::shared_ptr<MemNode>& c : node.children) unlock(*c);
  };
  // Locks live on the nodes and are not listed elsewhere, so every tree is walked. The counters
  // are left as they are: a fault armed after this call still has to allow for the calls already
  // made.
  for (auto& [letter, drive] : state_->drives) unlock(*drive.root);
}

}  // namespace platform
