// The in-memory host's test API: drives, folders and files put in and read back, faults
// armed, and the services handed out (memory_host_files.cc, memory_host_services.cc).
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
#include "platform/testing/memory_host.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "platform/testing/memory_host_state.h"

namespace platform {

MemoryHost::MemoryHost() : state_(std::make_unique<MemoryHostState>()) {
  add_drive('C');
  state_->files_service = memory_internal::make_file_service(state_.get());
  state_->memory_service = memory_internal::make_memory_service(state_.get());
  state_->process_service = memory_internal::make_process_service(state_.get());
  state_->nls_service = memory_internal::make_nls_service(state_.get());
  state_->console_service = memory_internal::make_console_service(state_.get());
}

MemoryHost::~MemoryHost() {
  for (void* block : state_->allocations) std::free(block);
}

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
  if (!drive.root) {
    drive.root = std::make_shared<MemNode>();
    drive.root->folder = true;
    drive.root->attributes = kAttrDirectory;
  }
}

void MemoryHost::remove_drive(char letter) { state_->drives.erase(drive_letter(letter)); }

void MemoryHost::set_current_drive(char letter) {
  letter = drive_letter(letter);
  add_drive(letter);
  state_->current_drive = letter;
  state_->current_directory.clear();
}

void MemoryHost::set_current_directory(std::string_view directory) {
  state_->current_directory.assign(directory);
}

void MemoryHost::set_disk_size(char letter, std::uint64_t bytes) {
  letter = drive_letter(letter);
  add_drive(letter);
  state_->drives[letter].disk_size = bytes;
}

bool MemoryHost::make_folder(std::string_view path) {
  KurvPath parsed;
  if (state_->parse(path, &parsed) != kOk) return false;
  const bool made = state_->make_folders(parsed, parsed.names.size()) != nullptr;
  state_->settle_all();
  return made;
}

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
  node->content.assign(content);
  node->attributes = static_cast<std::uint16_t>(attributes & ~kAttrDirectory);
  node->write_date = write_date;
  node->write_time = write_time;
  state_->settle_all();
  return true;
}

bool MemoryHost::set_file_attributes(std::string_view path, std::uint16_t attributes) {
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) != kOk) return false;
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
  node->eas.push_back({critical ? kEaCritical : std::uint8_t{0}, std::string(name), std::string(value)});
  return true;
}

bool MemoryHost::remove_path(std::string_view path) {
  KurvPath parsed;
  if (state_->parse(path, &parsed) != kOk || parsed.names.empty()) return false;
  std::shared_ptr<MemNode> parent;
  if (state_->parent_of(parsed, &parent) != kOk) return false;
  std::shared_ptr<MemNode> node = state_->child(*parent, parsed.names.back());
  if (!node) return false;
  MemoryHostState::remove_child(*parent, node);
  state_->settle_all();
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
  if (state_->lookup_text(path, &node) != kOk) return {};
  return node->content;
}

std::uint16_t MemoryHost::file_attributes(std::string_view path) const {
  std::shared_ptr<MemNode> node;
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
  for (const ExtendedAttribute& ea : node->eas) list.push_back({ea.name, ea.value, ea.critical()});
  return list;
}

std::vector<std::string> MemoryHost::list_folder(std::string_view path) const {
  std::vector<std::string> names;
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) != kOk || !node->folder) return names;
  for (const std::shared_ptr<MemNode>& c : node->children) names.push_back(c->name);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t MemoryHost::open_file_count() const { return state_->files.size(); }
std::size_t MemoryHost::open_search_count() const { return state_->searches.size(); }
std::size_t MemoryHost::live_allocation_count() const { return state_->allocations.size(); }

void MemoryHost::set_dbcs_ranges(
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& ranges) {
  state_->lead = no_lead_bytes();
  for (const auto& [first, last] : ranges) {
    if (first == 0) break;
    for (unsigned b = first; b <= last; ++b) state_->lead[b] = true;
  }
}

void MemoryHost::set_case_map(const std::uint8_t (&upper)[256]) {
  std::copy(std::begin(upper), std::end(upper), state_->upper.begin());
}

void MemoryHost::set_terminal(Stream stream, bool terminal) {
  state_->terminal[stream == Stream::standard_output ? 0 : 1] = terminal;
}

void MemoryHost::set_terminal_utf8(bool utf8) { state_->terminal_utf8 = utf8; }

std::string MemoryHost::standard_output() const { return state_->output; }
std::string MemoryHost::standard_error() const { return state_->error; }
void MemoryHost::clear_console() {
  state_->output.clear();
  state_->error.clear();
}

void MemoryHost::fail_call(MemoryOp op, std::uint32_t nth, HostCode code) {
  assert(op != MemoryOp::count_ && nth > 0);
  state_->faults.push_back({op, nth, code, false, 0});
}

void MemoryHost::short_write(std::uint32_t nth, std::uint32_t stored) {
  assert(nth > 0);
  state_->faults.push_back({MemoryOp::write, nth, kOk, true, stored});
}

void MemoryHost::fail_allocation(std::uint32_t nth) {
  fail_call(MemoryOp::allocate, nth, kNotEnoughMemory);
}

void MemoryHost::lock_file(std::string_view path) {
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) == kOk) node->test_locked = true;
}

void MemoryHost::unlock_file(std::string_view path) {
  std::shared_ptr<MemNode> node;
  if (state_->lookup_text(path, &node) == kOk) node->test_locked = false;
}

void MemoryHost::on_read(std::uint32_t nth, std::function<void()> hook) {
  assert(nth > 0);
  state_->read_hooks.push_back({nth, std::move(hook)});
}

void MemoryHost::on_open(std::uint32_t nth, std::function<void()> hook) {
  assert(nth > 0);
  state_->open_hooks.push_back({nth, std::move(hook)});
}

void MemoryHost::cut_power_after(std::uint64_t steps, PowerLoss loss) {
  state_->cut_after = steps;
  state_->cut_loss = loss;
}

void MemoryHost::cut_power_now(PowerLoss loss) { state_->cut_power(loss); }

bool MemoryHost::power_was_cut() const { return state_->powered_off; }

std::uint64_t MemoryHost::power_steps() const { return state_->power_steps; }

void MemoryHost::deliver_interrupt() {
  if (state_->interrupt) state_->interrupt();
}

InterruptHandler MemoryHost::interrupt_handler() const { return state_->interrupt; }

bool MemoryHost::fault_fired() const { return state_->fired; }

std::uint32_t MemoryHost::calls(MemoryOp op) const {
  assert(op != MemoryOp::count_);
  return state_->counters[static_cast<std::size_t>(op)];
}

void MemoryHost::reset_counters() {
  state_->counters.fill(0);
  state_->fired = false;
}

void MemoryHost::clear_faults() {
  state_->faults.clear();
  state_->read_hooks.clear();
  state_->open_hooks.clear();
  state_->fired = false;
  std::function<void(MemNode&)> unlock = [&unlock](MemNode& node) {
    node.test_locked = false;
    for (const std::shared_ptr<MemNode>& c : node.children) unlock(*c);
  };
  for (auto& [letter, drive] : state_->drives) unlock(*drive.root);
}

}  // namespace platform
