// The in-memory host's file service: files and folders in the host's tree of nodes.
//
// Sharing is the POSIX host's: a read-only open that lets others read is shared, every other
// open is exclusive; a conflict is 32. New files take attributes archive (0x20), as the POSIX
// host reports for every regular file, and the fixed default date and time: there is no
// clock, so two runs of a test give the same bytes. Open files hold their node by shared
// pointer, so a node deleted while open stays valid for the handle (as an unlinked file does
// on POSIX) but is no longer found by name.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/testing/memory_host_state.h"

namespace platform {

namespace memory_internal {

namespace {

// Opens of a path that keeps naming another file than the one just locked, before the
// open gives up as on a file in use (as the POSIX host does).
constexpr int kOpenAttempts = 5;

bool fits(std::string_view text, std::size_t size) { return text.size() < size; }

void copy_out(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

class MemoryFiles final : public OnState<FileService> {
 public:
  using OnState::OnState;

  HostCode open_file(const char* path, const OpenMode& mode, FileHandle* handle) override {
    assert(path != nullptr && handle != nullptr);
    if (std::optional<Fault> f = s_->count_call(MemoryOp::open)) return f->code;
    const std::uint32_t n = s_->counters[static_cast<std::size_t>(MemoryOp::open)];
    const bool writes = mode.access != Access::read;
    const bool exclusive = writes || mode.sharing == Sharing::others_may_nothing;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      // The open: the file the path names, made when it is missing and may be.
      KurvPath parsed;
      std::shared_ptr<MemNode> parent;
      if (HostCode code = file_parent(path, &parsed, &parent); code != kOk) return code;
      std::shared_ptr<MemNode> node = s_->child(*parent, parsed.names.back());
      if (node) {
        if (node->folder) return kAccessDenied;
        if (node->test_locked) return kSharingViolation;
        if (mode.if_exists == IfExists::fail) return kFileExists;
      } else {
        if (mode.if_missing == IfMissing::fail) return kFileNotFound;
        node = std::make_shared<MemNode>();
        node->name = parsed.names.back();
        parent->children.push_back(node);
      }
      {
        // A copy: the hook may run the packer again, which opens files of its own.
        const std::vector<OpenHook> hooks = s_->open_hooks;
        for (const OpenHook& hook : hooks) {
          if (hook.nth == n && hook.hook) hook.hook();
        }
      }
      // The lock, on the file that was opened.
      if (node->exclusive_open || (exclusive && node->shared_opens > 0)) {
        return kSharingViolation;
      }
      if (writes && (node->attributes & kAttrReadOnly)) return kAccessDenied;
      // The path must still name it: a replacement put in its place in between leaves it
      // nameless, and a change to it would be lost.
      std::shared_ptr<MemNode> named;
      if (s_->lookup(parsed, &named) != kOk || named != node) continue;
      if (mode.if_exists == IfExists::replace) node->content.clear();
      *handle = add_handle(node, parsed.drive, mode.access, exclusive);
      return kOk;
    }
    return kSharingViolation;
  }

  HostCode read_file(FileHandle handle, void* buffer, std::uint32_t count,
                     std::uint32_t* got) override {
    assert(got != nullptr);
    *got = 0;
    std::optional<Fault> f = s_->count_call(MemoryOp::read);
    const std::uint32_t n = s_->counters[static_cast<std::size_t>(MemoryOp::read)];
    // A copy: the hook may arm further hooks or faults.
    const std::vector<ReadHook> hooks = s_->read_hooks;
    for (const ReadHook& hook : hooks) {
      if (hook.nth == n && hook.hook) hook.hook();
    }
    if (f) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    if (file->access == Access::write) return kAccessDenied;
    const std::string& content = file->node->content;
    if (file->position >= content.size()) return kOk;
    std::uint64_t left = content.size() - file->position;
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
      allowed = count == 0 ? 0 : std::min(f->stored, count - 1);
    }
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    if (file->access == Access::read) return kAccessDenied;
    std::string& content = file->node->content;
    const std::uint64_t end = file->position + allowed;
    if (end > content.size()) {
      // Growth beyond the room left on the drive is cut, as a full disk cuts a write.
      std::uint64_t growth = end - content.size();
      std::uint64_t room = s_->room(file->drive);
      if (growth > room) {
        std::uint64_t over = growth - room;
        allowed = over >= allowed ? 0 : static_cast<std::uint32_t>(allowed - over);
        if (allowed == 0 && count > 0) return kDiskFull;
      }
    }
    if (allowed > 0) {
      assert(buffer != nullptr);
      if (file->position + allowed > content.size()) content.resize(file->position + allowed);
      std::memcpy(content.data() + file->position, buffer, allowed);
    }
    file->position += allowed;
    *written = allowed;
    return kOk;
  }

  HostCode seek_file(FileHandle handle, std::int64_t offset, SeekFrom from,
                     std::uint64_t* new_position) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::seek)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    std::int64_t base = 0;
    if (from == SeekFrom::current) base = static_cast<std::int64_t>(file->position);
    if (from == SeekFrom::end) base = static_cast<std::int64_t>(file->node->content.size());
    if (offset < 0 && -offset > base) return kNegativeSeek;
    file->position = static_cast<std::uint64_t>(base + offset);
    if (new_position) *new_position = file->position;
    return kOk;
  }

  HostCode set_file_size(FileHandle handle, std::uint64_t size) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::set_size)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    if (file->access == Access::read) return kAccessDenied;
    std::string& content = file->node->content;
    if (size > content.size() && size - content.size() > s_->room(file->drive)) return kDiskFull;
    if (size > std::numeric_limits<std::uint32_t>::max()) return kDiskFull;
    content.resize(static_cast<std::size_t>(size));
    return kOk;
  }

  HostCode close_file(FileHandle handle) override {
    // The handle is released even when a fault is armed, as a host closes the handle of a
    // close that fails; the code still reaches the caller.
    std::optional<Fault> f = s_->count_call(MemoryOp::close);
    auto it = s_->files.find(handle);
    if (it == s_->files.end()) return f ? f->code : kInvalidHandle;
    s_->release(it->second);
    s_->files.erase(it);
    return f ? f->code : kOk;
  }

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

  HostCode query_file_info(FileHandle handle, FileInfo* info) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::query_info)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    const MemNode& node = *file->node;
    info->write_date = node.write_date;
    info->write_time = node.write_time;
    info->size = node.content.size();
    info->attributes = node.attributes;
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
    return write_ea_list(file->node->eas, buffer, size);
  }

  HostCode set_file_dates(FileHandle handle, std::uint16_t write_date,
                          std::uint16_t write_time) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::set_dates)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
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
    node->attributes = static_cast<std::uint16_t>((attributes & kSettable) |
                                                  (node->folder ? kAttrDirectory : 0));
    return kOk;
  }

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
    if (parsed.names.empty()) return kFileNotFound;
    std::shared_ptr<MemNode> parent;
    if (HostCode code = s_->parent_of(parsed, &parent); code != kOk) return code;
    const std::string& wanted = parsed.names.back();
    Search found;
    const std::uint16_t excluded =
        static_cast<std::uint16_t>((kAttrHidden | kAttrSystem | kAttrDirectory) & ~attribute_filter);
    for (const std::shared_ptr<MemNode>& node : parent->children) {
      if (node->attributes & excluded) continue;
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
    std::sort(found.matches.begin(), found.matches.end(),
              [](const FindData& a, const FindData& b) { return std::strcmp(a.name, b.name) < 0; });
    *match = found.matches[0];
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
    if (found.next >= found.matches.size()) return kNoMoreFiles;
    *match = found.matches[found.next++];
    return kOk;
  }

  HostCode find_close(SearchHandle search) override {
    return s_->searches.erase(search) ? kOk : kInvalidHandle;
  }

  HostCode query_current_drive(std::uint16_t* drive, std::uint32_t* drive_map) override {
    *drive = static_cast<std::uint16_t>(s_->current_drive - 'A' + 1);
    std::uint32_t map = 0;
    for (const auto& [letter, d] : s_->drives) map |= 1u << (letter - 'A');
    *drive_map = map;
    return kOk;
  }

  HostCode query_current_directory(std::uint16_t drive, char* buffer, std::size_t size) override {
    char letter = drive == 0 ? s_->current_drive : static_cast<char>('A' + drive - 1);
    if (drive > 26 || !s_->drives.count(letter)) return kInvalidDrive;
    std::string_view text;  // another drive than the current one: its root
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
      name = ".pack-" + std::to_string(++s_->replacement_serial);
    } while (s_->child(*parent, name));
    KurvPath temp = parsed;
    s_->stored_spelling(&temp);
    temp.names.back() = name;
    std::string text = kurv_path_text(temp);
    if (text.size() > kMaxKurvPath || !fits(text, size)) return kFilenameTooLong;
    auto node = std::make_shared<MemNode>();
    node->name = name;
    parent->children.push_back(node);
    copy_out(text, temp_path);
    *handle = add_handle(node, parsed.drive, Access::read_write, true);
    return kOk;
  }

  HostCode commit_replacement(FileHandle handle, const char* temp_path, const char* path,
                              CommitKind kind) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::commit_replacement)) return f->code;
    OpenFile* file = s_->open_file(handle);
    if (!file) return kInvalidHandle;
    std::shared_ptr<MemNode> temp;
    if (HostCode code = s_->lookup_text(temp_path, &temp); code != kOk) return code;
    if (temp != file->node) return kInvalidParameter;
    KurvPath target;
    if (HostCode code = s_->parse(path, &target); code != kOk) return code;
    if (target.names.empty()) return kAccessDenied;
    std::shared_ptr<MemNode> parent;
    if (HostCode code = s_->parent_of(target, &parent); code != kOk) return code;
    std::shared_ptr<MemNode> original = s_->child(*parent, target.names.back());
    if (original && original->folder) return kAccessDenied;
    if (original && kind == CommitKind::create) return kFileExists;
    // The original may be open through this host's handles (the caller's own, which keep it
    // from others until it is replaced); a file that another process holds is refused.
    if (original && original->test_locked) return kSharingViolation;
    std::string name = target.names.back();
    if (original) {
      temp->eas = original->eas;
      temp->attributes = original->attributes;
      if (kind == CommitKind::replace_keeping_dates) {
        temp->write_date = original->write_date;
        temp->write_time = original->write_time;
      }
      name = original->name;
    }
    // Made durable, renamed in one step, then the folder made durable: a cut after either
    // step leaves the old file or the new one under the name.
    MemoryHostState::sync_file(*temp);
    if (s_->power_step()) return kNotReady;
    if (original) MemoryHostState::remove_child(*parent, original);
    KurvPath temp_parsed;
    if (s_->parse(temp_path, &temp_parsed) == kOk) {
      std::shared_ptr<MemNode> temp_parent;
      if (s_->parent_of(temp_parsed, &temp_parent) == kOk) {
        MemoryHostState::remove_child(*temp_parent, temp);
      }
    }
    temp->name = name;
    parent->children.push_back(temp);
    if (s_->power_step()) return kNotReady;
    MemoryHostState::sync_folder(*parent);
    return kOk;
  }

 private:
  // Parses the path of a file (not a drive's root) and finds the folder that holds it.
  HostCode file_parent(const char* path, KurvPath* parsed, std::shared_ptr<MemNode>* parent) {
    if (HostCode code = s_->parse(path, parsed); code != kOk) return code;
    if (parsed->names.empty()) {
      return s_->drives.count(parsed->drive) ? kAccessDenied : kInvalidDrive;
    }
    return s_->parent_of(*parsed, parent);
  }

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

}  // namespace

std::unique_ptr<FileService> make_file_service(MemoryHostState* state) {
  return std::make_unique<MemoryFiles>(state);
}

}  // namespace memory_internal

}  // namespace platform
