/*
 * Runs the packer against an in-memory host, decodes the packed file it leaves and plays the
 * restore side of unpack out of maps. run_pack installs the host and captures status and output,
 * which shown_count can then parse. read_packed_file lets the member walker drive a visitor that
 * decodes each member's streams through decode_stream. MemoryRestore keeps begun files in pending_
 * by handle and moves them to files on commit. Broken expectations there end in fuzz_require,
 * which aborts, while a damaged packed file or a refused write is reported to the caller.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack/archive/format/member_walker.h"
#include "pack/cli/packer_entry.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/decode/stream_reader.h"

namespace kurv_fuzz {

namespace {

// A restored file larger than this is refused as a failed write: the target folder is in
// memory, and no input of the fuzz lengths needs more.
constexpr std::size_t kMaxRestoredBytes = std::size_t{64} << 20;

// Writes *code only on failure, so the caller's value stays as it was when the block is granted.
void* standard_allocate(std::size_t size, std::uint16_t* code) {
  void* block = std::malloc(size);
  if (block == nullptr) *code = 8;
  return block;
}

void standard_free(void* block) { std::free(block); }

// Decodes one stream of file at [from, limit), restoring expected bytes into *out;
// *end is where the stream stops.
bool decode_stream(std::string_view file, std::size_t from, std::size_t limit,
                   std::uint64_t expected, std::string* out, std::size_t* end) {
  out->clear();
  // Must come before the call below: with from above limit, the unsigned limit - from would wrap
  // to a huge length.
  if (from > limit || limit > file.size()) return false;
  std::size_t consumed = 0;
  const pack::compress::ReadError error = pack::compress::read_stream(
      reinterpret_cast<const std::uint8_t*>(file.data()) + from, limit - from, expected,
      [out](const std::uint8_t* bytes, std::size_t length) {
        out->append(reinterpret_cast<const char*>(bytes), length);
        return true;
      },
      &consumed);
  // A stream that ends without error but yields too few or too many bytes also fails. *end is set
  // only on success, so callers test the result before they look at it.
  if (error != pack::compress::ReadError::none || out->size() != expected) return false;
  *end = from + consumed;
  return true;
}

platform::RestoreStatus io_failed() {
  return platform::RestoreStatus{platform::RestoreError::io_failed, 5};
}

}  // namespace

void fuzz_require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "finding: %s\n", what);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

PackResult run_pack(platform::MemoryHost& memory, const std::vector<std::string>& args) {
  // The host stays installed after the return, so memory must outlive any later call that goes
  // through the platform services.
  platform::set_host(memory.services());
  memory.clear_console();
  std::vector<std::string> storage = {"PACK"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of storage, so storage must not grow or change from here
  // until pack_main has returned.
  for (std::string& arg : storage) argv.push_back(arg.data());
  // The closing null follows the argv convention and is not counted: argc comes from storage, not
  // from argv.
  argv.push_back(nullptr);
  PackResult result;
  result.status = pack::cli::pack_main(static_cast<int>(storage.size()), argv.data());
  result.out = memory.standard_output();
  result.err = memory.standard_error();
  return result;
}

void require_clean_host(const platform::MemoryHost& memory) {
  fuzz_require(memory.open_file_count() == 0, "a file was left open");
  fuzz_require(memory.open_search_count() == 0, "a search was left open");
  fuzz_require(memory.live_allocation_count() == 0, "memory was not given back");
}

// Reads the eight characters before the fixed tail as a right-aligned number. "      12 file(s)
// packed.\r\n" gives the field "      12": the six spaces are skipped, then 1 becomes 1 * 10 + 2 =
// 12. Eight digits are at most 99999999, which fits an int.
int shown_count(const std::string& out) {
  static constexpr std::string_view kTail = " file(s) packed.\r\n";
  // The length test keeps the substr start below from wrapping on short output.
  if (out.size() < 8 + kTail.size() || !out.ends_with(kTail)) return -1;
  const std::string field = out.substr(out.size() - kTail.size() - 8, 8);
  int value = 0;
  bool digits = false;
  for (char c : field) {
    // Spaces count as padding only before the first digit; a later one falls through to the test
    // below and gives -1.
    if (c == ' ' && !digits) continue;
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    digits = true;
  }
  // A field of spaces alone has no digits and is no count, which keeps it apart from a shown 0.
  return digits ? value : -1;
}

bool read_packed_file(std::string_view file, std::vector<ReadMember>* members,
                      std::string* problem) {
  // After a failure the vector may still hold the members decoded before the bad one, so callers
  // rely on the return value.
  members->clear();
  pack::archive::MemoryByteSource reader(file);
  // Records that the visitor itself stopped the walk, so that its own *problem text is kept and
  // not replaced by the walker's.
  bool streams_sound = true;
  const pack::archive::MemberVisitor visit = [&](const pack::archive::MemberView& view) {
    ReadMember member;
    member.name = view.name;
    member.date = view.date;
    member.time = view.time;
    member.file_size = view.file_size;
    std::size_t data_end = 0;
    // An ea_offset of 0 means no attribute list. With data_start 100, ea_offset 160 and end 200,
    // the data stream must stop exactly at 160 and the attribute stream exactly at 200; stopping
    // earlier is a gap and fails.
    const std::size_t data_limit = view.ea_offset != 0 ? view.ea_offset : view.end;
    if (!decode_stream(file, view.data_start, data_limit, view.file_size, &member.bytes,
                       &data_end) ||
        data_end != data_limit) {
      *problem = "a data stream does not decode to its member's size";
      streams_sound = false;
      return false;
    }
    if (view.ea_offset != 0) {
      std::size_t ea_end = 0;
      if (!decode_stream(file, view.ea_offset, view.end, view.ea_size, &member.ea_list,
                         &ea_end) ||
          ea_end != view.end) {
        *problem = "an extended-attribute stream does not decode to its list size";
        streams_sound = false;
        return false;
      }
    }
    members->push_back(std::move(member));
    return true;
  };
  pack::archive::WalkReport report;
  const pack::archive::WalkError error =
      pack::archive::walk_members(file.size(), reader, visit, &report);
  // Tested before the walker's error, since *problem already names the bad stream.
  if (!streams_sound) return false;
  if (error != pack::archive::WalkError::none) {
    *problem = std::string(pack::archive::describe(error)) + ": " + report.problem;
    return false;
  }
  return true;
}

void use_standard_engine_allocator() {
  pack::compress::set_engine_allocator(standard_allocate, standard_free);
}

// --- MemoryRestore ---------------------------------------------------------------------------

platform::RestoreStatus MemoryRestore::open_packed(const char*, platform::InputHandle* handle,
                                                   std::uint64_t* size) {
  packed_open_ = true;
  *handle = 1;
  *size = packed_.size();
  return {};
}

platform::RestoreStatus MemoryRestore::read_packed(platform::InputHandle handle,
                                                   std::uint64_t offset, void* buffer,
                                                   std::size_t count, std::size_t* got) {
  fuzz_require(packed_open_ && handle == 1, "read from a packed file that is not open");
  *got = 0;
  // Reading at or past the end succeeds with *got 0. The test also keeps the subtraction below
  // from wrapping.
  if (offset >= packed_.size()) return {};
  // Near the end the read is short: with 10 bytes packed, offset 8 and count 4 give 2 bytes.
  const std::size_t left = packed_.size() - static_cast<std::size_t>(offset);
  *got = count < left ? count : left;
  std::memcpy(buffer, packed_.data() + offset, *got);
  return {};
}

void MemoryRestore::close_packed(platform::InputHandle) { packed_open_ = false; }

platform::RestoreStatus MemoryRestore::open_target(const char*) { return {}; }

void MemoryRestore::close_target() {}

platform::RestoreStatus MemoryRestore::query_entry(const char* relative_path,
                                                   platform::EntryKind* kind) {
  const std::string path = relative_path;
  *kind = platform::EntryKind::missing;
  // An exact match wins over the folder search. Files still pending are not looked at, so they
  // count as missing until committed.
  if (files.count(path) != 0) {
    *kind = platform::EntryKind::file;
    return {};
  }
  // The slash keeps "SUB" from matching "SUBWAY/A". Folders have no entry of their own and exist
  // only as a prefix of a committed name.
  const std::string folder = path + "/";
  for (const auto& [name, bytes] : files) {
    if (name.compare(0, folder.size(), folder) == 0) *kind = platform::EntryKind::folder;
  }
  return {};
}

platform::RestoreStatus MemoryRestore::begin_file(const char* relative_path,
                                                  platform::OutputHandle* handle) {
  const std::string path = relative_path;
  // The stored-name rules must have refused every path that could leave the target.
  fuzz_require(!path.empty() && path.front() != '/', "a restored path is absolute or empty");
  std::size_t from = 0;
  for (;;) {
    // Cuts the path at each slash and checks the parts one by one. "A//B" and "A/" both produce an
    // empty part and abort; without a further slash, substr takes the rest.
    const std::size_t slash = path.find('/', from);
    const std::string part = path.substr(from, slash == std::string::npos ? slash : slash - from);
    fuzz_require(!part.empty() && part != "." && part != "..",
                 "a restored path has an empty, \".\" or \"..\" component");
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  *handle = next_handle_++;
  // Keyed by handle, not by path, so two open files may share a name until they are committed.
  pending_[*handle] = Pending{path, {}};
  ++temporaries;
  return {};
}

platform::RestoreStatus MemoryRestore::write_file(platform::OutputHandle handle,
                                                  const void* bytes, std::size_t count) {
  auto it = pending_.find(handle);
  fuzz_require(it != pending_.end(), "a write to a restored file that is not open");
  // Refused before anything is appended, so the bytes so far stay and the handle remains open
  // until it is committed or abandoned.
  if (it->second.bytes.size() + count > kMaxRestoredBytes) return io_failed();
  it->second.bytes.append(static_cast<const char*>(bytes), count);
  return {};
}

platform::RestoreStatus MemoryRestore::set_extended_attribute(platform::OutputHandle handle,
                                                              const char*, const void*,
                                                              std::size_t) {
  // Only the handle is checked; the attribute itself is dropped, so files never shows it.
  fuzz_require(pending_.count(handle) != 0, "an attribute for a file that is not open");
  return {};
}

platform::RestoreStatus MemoryRestore::commit_file(platform::OutputHandle handle,
                                                   std::uint16_t, std::uint16_t, bool,
                                                   bool replace, bool* times_set) {
  auto it = pending_.find(handle);
  fuzz_require(it != pending_.end(), "a commit of a restored file that is not open");
  // The entry leaves pending_ before the exists test, so the handle is spent even when the commit
  // is refused. Abandoning it afterwards would abort.
  Pending pending = std::move(it->second);
  pending_.erase(it);
  --temporaries;
  *times_set = true;
  // Without replace, a committed file of the same name keeps its bytes and the new ones are
  // discarded.
  if (!replace && files.count(pending.path) != 0) {
    return platform::RestoreStatus{platform::RestoreError::exists, 0};
  }
  files[pending.path] = std::move(pending.bytes);
  return {};
}

void MemoryRestore::abandon_file(platform::OutputHandle handle) {
  auto it = pending_.find(handle);
  fuzz_require(it != pending_.end(), "an abandoned file that is not open");
  pending_.erase(it);
  // Matches the increment in begin_file, as commit_file does, so temporaries stays equal to the
  // number of pending entries.
  --temporaries;
}

}  // namespace kurv_fuzz
