// Fuzz target: a packed file of any bytes, as /A, /R and unpack meet it.
//
// The input is walked by the member walker; then unpack lists, tests and restores it (into
// a target folder in memory); then pack removes its first member (/R) and adds a plain file
// to it (/A), each on a fresh in-memory host; and finally the input is itself the file that
// /A adds to a sound packed file. None of this may crash, loop or read out of bounds, and:
//   - a sound walk has as many members as its trailer says;
//   - unpack ends with 0, 1 or 2, restores only under the target, leaves no temporary
//     file behind, and 0 means every member was sound and restored;
//   - /R and /A leave the destination byte for byte as it was, or end with status 0 and a
//     sound packed file with one member fewer or one more, and leave no replacement beside
//     it; a packed file that /A adds is copied only when its streams decode, so what /A
//     makes of a sound destination always decodes whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pack/archive/format/member_walker.h"
#include "unpack/unpack_run.h"

namespace {

std::FILE* sink_file() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

// Runs unpack in mode on the input. walked: the walk found no damage; sound: every
// member's streams decode too; members: the members the walk handed over.
void run_unpack(const std::string& file, unpack::UnpackMode mode, bool walked, bool sound,
                const std::vector<kurv_fuzz::ReadMember>& decoded, std::size_t members) {
  kurv_fuzz::MemoryRestore target(file);
  platform::set_restore_service(&target);
  unpack::UnpackOptions options;
  options.mode = mode;
  options.packed_file = "IN.PAK";
  const int status = unpack::run_unpack(options, sink_file(), sink_file());
  platform::set_restore_service(nullptr);
  kurv_fuzz::fuzz_require(status >= 0 && status <= 2, "unpack ended with a status outside 0 to 2");
  kurv_fuzz::fuzz_require(target.temporaries == 0, "unpack left a temporary file open");
  kurv_fuzz::fuzz_require(target.files.size() <= members,
                          "unpack restored more files than the packed file has members");
  if (status == 0) kurv_fuzz::fuzz_require(walked, "unpack took a damaged chain without complaint");
  if (mode == unpack::UnpackMode::test && status == 0) {
    kurv_fuzz::fuzz_require(sound, "unpack passed a member whose streams do not decode");
  }
  if (mode == unpack::UnpackMode::restore && status == 0) {
    kurv_fuzz::fuzz_require(target.files.size() == members, "unpack reported success for a member it did not restore");
    for (const auto& [path, bytes] : target.files) {
      bool known = false;
      for (const kurv_fuzz::ReadMember& member : decoded) known = known || member.bytes == bytes;
      kurv_fuzz::fuzz_require(known, "a restored file differs from every member");
    }
  }
}

// Counts the members of a packed file by its walk; -1 when the walk finds damage.
long walked_members(const std::string& file) {
  pack::archive::WalkReport report;
  pack::archive::MemoryByteSource source(file);
  const pack::archive::WalkError error =
      pack::archive::walk_members(file.size(), source, nullptr, &report);
  return error == pack::archive::WalkError::none ? static_cast<long>(report.members) : -1;
}

// Runs pack with args on a host that holds C:\DEST.PAK = destination and C:\SRC.BIN =
// source. The destination is either unchanged, or the job ended with status 0 and it has
// member_change members more than before (members_before) and passes the walk; it also
// decodes whole when what went into it did (fully_sound).
void run_pack_job(const std::string& destination, const std::string& source,
                  const std::vector<std::string>& args, long member_change,
                  long members_before, bool fully_sound) {
  platform::MemoryHost memory;
  memory.put_file("C:\\DEST.PAK", destination);
  memory.put_file("C:\\SRC.BIN", source);
  const kurv_fuzz::PackResult r = kurv_fuzz::run_pack(memory, args);
  kurv_fuzz::require_clean_host(memory);
  kurv_fuzz::fuzz_require(r.status >= 0 && r.status <= 4, "exit status outside 0 to 4");
  kurv_fuzz::fuzz_require(memory.file_content("C:\\SRC.BIN") == source, "the source changed");
  kurv_fuzz::fuzz_require(memory.file_exists("C:\\DEST.PAK"), "the destination was deleted");
  kurv_fuzz::fuzz_require(memory.list_folder("C:\\") ==
                              std::vector<std::string>{"DEST.PAK", "SRC.BIN"},
                          "a replacement was left beside the destination");
  const std::string after = memory.file_content("C:\\DEST.PAK");
  if (after == destination) {
    kurv_fuzz::fuzz_require(r.status != 0, "a job that changed nothing reported success");
    return;
  }
  kurv_fuzz::fuzz_require(r.status == 0, "a failed job changed the destination");
  kurv_fuzz::fuzz_require(members_before >= 0, "a job changed a damaged packed file");
  kurv_fuzz::fuzz_require(walked_members(after) == members_before + member_change,
                          "a job left a damaged chain or the wrong member count");
  if (fully_sound) {
    std::vector<kurv_fuzz::ReadMember> read;
    std::string problem;
    kurv_fuzz::fuzz_require(kurv_fuzz::read_packed_file(after, &read, &problem),
                            "a job left a member that does not decode");
  }
}

std::string sound_destination() {
  platform::MemoryHost memory;
  memory.put_file("C:\\S\\ONE.TXT", "first member");
  memory.put_file("C:\\S\\TWO.TXT", "second member, a little longer than the first");
  kurv_fuzz::run_pack(memory, {"C:\\S\\*", "C:\\TWO.PAK"});
  return memory.file_content("C:\\TWO.PAK");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);

  std::uint32_t visited = 0;
  std::string first_name;
  pack::archive::WalkReport report;
  pack::archive::MemoryByteSource source(file);
  const pack::archive::WalkError error = pack::archive::walk_members(
      file.size(), source,
      [&](const pack::archive::MemberView& member) {
        kurv_fuzz::fuzz_require(member.index == visited + 1, "members visited out of order");
        kurv_fuzz::fuzz_require(member.start < member.end && member.end <= file.size(),
                                "a member reaches outside the file");
        if (visited == 0) first_name = member.name;
        ++visited;
        return true;
      },
      &report);
  kurv_fuzz::fuzz_require(visited == report.members, "the report miscounts the members visited");
  if (error == pack::archive::WalkError::none) {
    kurv_fuzz::fuzz_require(report.trailer == report.members, "a sound walk disagrees with its trailer");
    kurv_fuzz::fuzz_require(report.members >= 1, "a sound walk found no member");
  }
  std::vector<kurv_fuzz::ReadMember> members;
  std::string problem;
  const bool sound = kurv_fuzz::read_packed_file(file, &members, &problem);
  if (sound) kurv_fuzz::fuzz_require(error == pack::archive::WalkError::none, "walks disagree");

  const bool walked = error == pack::archive::WalkError::none;
  run_unpack(file, unpack::UnpackMode::list, walked, sound, members, visited);
  run_unpack(file, unpack::UnpackMode::test, walked, sound, members, visited);
  run_unpack(file, unpack::UnpackMode::restore, walked, sound, members, visited);

  const long before = walked ? static_cast<long>(visited) : -1;
  const std::string name = first_name.empty() ? "X" : first_name;
  if (name.find_first_of("*?") == std::string::npos && name.back() != '\\') {
    run_pack_job(file, "", {name, "C:\\DEST.PAK", "/R"}, -1, before, sound);
  }
  run_pack_job(file, "a plain file to add", {"C:\\SRC.BIN", "C:\\DEST.PAK", "/A"}, 1, before,
               sound);
  static const std::string two = sound_destination();
  run_pack_job(two, file, {"C:\\SRC.BIN", "C:\\DEST.PAK", "/A"}, 1, 2, true);
  return 0;
}
