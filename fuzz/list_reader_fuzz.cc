// Fuzz target: a list file (/L) of any bytes.
//
// The input is the list file C:\LIST.TXT; its lines may name the sources on the drive, the
// list itself, missing or locked files, with any member options. Whatever the lines hold,
// the run ends with a status from 0 to 4, closes and frees everything, leaves no
// replacement behind, and leaves either no packed file or a sound one: every member restores the bytes of one of the files on the
// drive, and the count line shows exactly the number of members written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

struct Source {
  const char* path;
  std::string content;
};

std::vector<Source> drive_files() {
  std::string text;
  for (int i = 0; i < 120; ++i) text += "line " + std::to_string(i % 17) + " of a text file\r\n";
  return {{"C:\\A.TXT", "alpha"},
          {"C:\\SUB\\B.TXT", text},
          {"C:\\SUB\\EMPTY", ""},
          {"C:\\LOCKED.TXT", "locked"}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Source> sources = drive_files();
  const std::string list(reinterpret_cast<const char*>(data), size);

  platform::MemoryHost memory;
  for (const Source& source : sources) memory.put_file(source.path, source.content);
  memory.put_file("C:\\LIST.TXT", list);
  memory.lock_file("C:\\LOCKED.TXT");

  const kurv_fuzz::PackResult r = kurv_fuzz::run_pack(memory, {"C:\\LIST.TXT", "C:\\OUT.PAK", "/L"});
  kurv_fuzz::fuzz_require(r.status >= 0 && r.status <= 4, "exit status outside 0 to 4");
  kurv_fuzz::require_clean_host(memory);
  kurv_fuzz::fuzz_require(memory.file_content("C:\\LIST.TXT") == list, "the list file changed");

  for (const std::string& name : memory.list_folder("C:\\")) {
    kurv_fuzz::fuzz_require(name.rfind(".pack-", 0) != 0,
                            "a replacement was left beside the packed file");
  }
  std::size_t members = 0;
  if (memory.file_exists("C:\\OUT.PAK")) {
    std::vector<kurv_fuzz::ReadMember> read;
    std::string problem;
    kurv_fuzz::fuzz_require(kurv_fuzz::read_packed_file(memory.file_content("C:\\OUT.PAK"), &read,
                                                        &problem),
                            "the list run left a damaged packed file");
    kurv_fuzz::fuzz_require(!read.empty(), "a packed file without members was kept");
    for (const kurv_fuzz::ReadMember& member : read) {
      bool known = member.bytes == list;
      for (const Source& source : sources) known = known || member.bytes == source.content;
      kurv_fuzz::fuzz_require(known, "a member restores bytes that no source holds");
    }
    members = read.size();
  }
  if (r.status != 3) {
    kurv_fuzz::fuzz_require(kurv_fuzz::shown_count(r.out) == static_cast<int>(members),
                            "the count line differs from the members written");
  }
  return 0;
}
