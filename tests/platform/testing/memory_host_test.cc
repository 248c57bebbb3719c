// The in-memory host: it answers like the POSIX host (paths, case, codes, sharing), and its
// faults fire exactly where a test arms them.
#include "platform/testing/memory_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/kurv_names.h"
#include "tests/platform/open_modes_fixture.h"

namespace platform {
namespace {

using open_modes::kAddDestination;
using open_modes::kPackDestination;
using open_modes::kReadShared;

// The fixture pairs an in-memory host with the service table it hands out. Tests put files,
// folders, locks, limits and faults into the host object, drive the services the way the packer
// does, and then read the outcome back through the host object instead of the services under test.
// copy() is the shared workload for the fault, short write and interrupt tests. It runs against
// files_, so a test that needs fresh call counters or a limited disk points files_ at a host of
// its own and uses it only while that host lives.
class MemoryHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = memory_.services();
    files_ = services_.files;
  }

  // Copies src to dst through the host in 4-byte reads and writes; the first failing code.
  HostCode copy(const char* src, const char* dst) {
    // Zero means "not opened" for the cleanup at the end. A source that fails to open returns at
    // once, with nothing to close.
    FileHandle in = 0;
    FileHandle out = 0;
    if (HostCode code = files_->open_file(src, kReadShared, &in); code != kOk) return code;
    // The destination's code seeds the loop condition: if this open fails, no byte is read and
    // control falls through to the closes, so the source handle does not leak.
    HostCode result = files_->open_file(dst, kPackDestination, &out);
    // Four bytes keep the call counts predictable. A 10-byte source takes reads of 4, 4, 2 and 0
    // bytes and writes of 4, 4 and 2.
    char buffer[4];
    while (result == kOk) {
      std::uint32_t got = 0;
      result = files_->read_file(in, buffer, sizeof buffer, &got);
      // A successful read of zero bytes is the end of the file. Leaving before the write keeps the
      // number of writes at three for ten bytes, which the fault sweep counts on.
      if (result != kOk || got == 0) break;
      std::uint32_t written = 0;
      result = files_->write_file(out, buffer, got, &written);
      // A short write still answers kOk, so the count has to be compared. Without this step the
      // copy would go on and leave a gap in the data unnoticed.
      if (result == kOk && written < got) result = kDiskFull;
    }
    // The codes of the closes are dropped on purpose of the contract above: the caller gets the
    // first failure of an open, read or write.
    files_->close_file(in);
    if (out != 0) files_->close_file(out);
    return result;
  }

  MemoryHost memory_;
  PackerHost services_;
  // Borrowed from the host that services_ came from, not owned here.
  FileService* files_ = nullptr;
};

TEST_F(MemoryHostTest, PathsAndNamesBehaveAsOnTheHost) {
  ASSERT_TRUE(memory_.put_file("C:\\Src\\Tool.exe", "MZ", kAttrArchive | kAttrReadOnly));
  // The folder was stored as "Src". The current directory is later reported as it was set here,
  // "SRC", while full paths come back in the stored spelling.
  memory_.set_current_directory("SRC");
  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file("tool.EXE", kReadShared, &handle), kOk);
  FileInfo info;
  ASSERT_EQ(files_->query_file_info(handle, &info), kOk);
  EXPECT_EQ(info.size, 2u);
  EXPECT_EQ(info.attributes, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(info.write_date, kMemoryDefaultDate);
  // A file without extended attributes still reports 4, the length of the list's own total size
  // field.
  EXPECT_EQ(info.ea_list_size, 4u);
  EXPECT_EQ(files_->close_file(handle), kOk);

  char full[260];
  // From the current directory C:\SRC the ".." leads to the root, and SRC\TOOL.EXE is then looked
  // up without regard to case.
  ASSERT_EQ(files_->query_full_path("..\\SRC\\TOOL.EXE", full, sizeof full), kOk);
  EXPECT_STREQ(full, "C:\\Src\\Tool.exe");  // stored spelling: one text per file
  char directory[260];
  // The answer carries neither a drive letter nor a leading backslash.
  ASSERT_EQ(files_->query_current_directory(0, directory, sizeof directory), kOk);
  EXPECT_STREQ(directory, "SRC");

  struct Case {
    const char* label;
    const char* path;
    OpenMode mode;
    HostCode code;
  };
  // The folder has to exist, or the "folder" case would answer kFileNotFound instead of
  // kAccessDenied.
  memory_.make_folder("C:\\Empty");
  const Case cases[] = {
      {"missing file", "C:\\Src\\none", kReadShared, kFileNotFound},
      {"missing folder", "C:\\None\\x", kReadShared, kPathNotFound},
      {"missing drive", "Q:\\x", kReadShared, kInvalidDrive},
      {"folder", "C:\\Empty", kReadShared, kAccessDenied},
      {"read-only for writing", "C:\\Src\\Tool.exe", kPackDestination, kAccessDenied},
  };
  // The codes tell how far the lookup got: no such drive, a folder missing on the way, or only the
  // last name missing.
  for (const Case& c : cases) {
    EXPECT_EQ(files_->open_file(c.path, c.mode, &handle), c.code) << c.label;
  }
  // The refused open used the replace mode, so the read-only check has to come before the content
  // is dropped.
  EXPECT_EQ(memory_.file_content("C:\\SRC\\TOOL.EXE"), "MZ");

  // Sharing as on the POSIX host.
  ASSERT_TRUE(memory_.put_file("C:\\A.TXT", "abc"));
  FileHandle reader = 0;
  ASSERT_EQ(files_->open_file("C:\\A.TXT", kReadShared, &reader), kOk);
  // Two readers that both allow other readers may hold the file together. The destination mode
  // shares with no one and asks to write, so it is refused while either is open.
  FileHandle second = 0;
  ASSERT_EQ(files_->open_file("C:\\a.txt", kReadShared, &second), kOk);
  EXPECT_EQ(files_->open_file("C:\\A.TXT", kPackDestination, &handle), kSharingViolation);
  EXPECT_EQ(memory_.file_content("C:\\A.TXT"), "abc");
  // The refused open must not count as an open file.
  EXPECT_EQ(memory_.open_file_count(), 2u);
  files_->close_file(reader);
  files_->close_file(second);
  EXPECT_EQ(memory_.open_file_count(), 0u);
}

TEST_F(MemoryHostTest, SearchesFilterSortAndClose) {
  memory_.put_file("C:\\D\\b.txt", "");
  memory_.put_file("C:\\D\\A.TXT", "");
  memory_.put_file("C:\\D\\H.TXT", "", kAttrHidden);
  memory_.put_file("C:\\D\\S.TXT", "", kAttrSystem);
  memory_.make_folder("C:\\D\\F.TXT");
  memory_.put_file("C:\\D\\README", "");
  // The attribute argument 0 in the searches below asks for ordinary files only, which leaves out
  // the hidden file, the system file and the folder F.TXT although their names match.
  SearchHandle search = 0;
  FindData match;
  std::vector<std::string> names;
  ASSERT_EQ(files_->find_first("C:\\D\\*.*", 0, &search, &match), kOk);
  // find_first already delivers the first match, so the name is taken before find_next is asked.
  do {
    names.push_back(match.name);
  } while (files_->find_next(search, &match) == kOk);
  // The order is by byte value, not by letter: 'R' (0x52) sorts before 'b' (0x62). README shows
  // that "*.*" also takes names without a dot.
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "README", "b.txt"}));
  // Running to the end of the matches does not release the search; only find_close does.
  EXPECT_EQ(memory_.open_search_count(), 1u);
  EXPECT_EQ(files_->find_close(search), kOk);
  EXPECT_EQ(memory_.open_search_count(), 0u);
  EXPECT_EQ(files_->find_first("C:\\D\\*.EXE", 0, &search, &match), kFileNotFound);
  EXPECT_EQ(files_->find_first("C:\\X\\*.*", 0, &search, &match), kPathNotFound);
  EXPECT_EQ(files_->find_first("Q:\\*.*", 0, &search, &match), kInvalidDrive);
}

TEST_F(MemoryHostTest, ExtendedAttributesKeepTheCriticalFlag) {
  memory_.put_file("C:\\EA.DAT", "x");
  memory_.add_extended_attribute("C:\\EA.DAT", ".TYPE", "TXT", true);
  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file("C:\\EA.DAT", kReadShared, &handle), kOk);
  FileInfo info;
  ASSERT_EQ(files_->query_file_info(handle, &info), kOk);
  // 4 bytes of total size, 5 of ".TYPE", 3 of "TXT" and 5 fixed bytes for the entry (flags, name
  // length, two-byte value length, NUL after the name) make 17.
  EXPECT_EQ(info.ea_list_size, 4u + 5 + 3 + 5);
  std::uint8_t list[32] = {};
  ASSERT_EQ(files_->query_all_extended_attributes(handle, list, sizeof list), kOk);
  // The first entry starts behind the 4-byte total, so byte 4 holds its flags and byte 5 the
  // length of its name.
  EXPECT_EQ(list[4], 0x80);  // critical
  EXPECT_EQ(list[5], 5);
  files_->close_file(handle);

  // A list over 65535 bytes is reported in full by the file information and refused whole.
  memory_.add_extended_attribute("C:\\EA.DAT", "BIG", std::string(65535, 'v'));
  ASSERT_EQ(files_->open_file("C:\\EA.DAT", kReadShared, &handle), kOk);
  ASSERT_EQ(files_->query_file_info(handle, &info), kOk);
  // The first entry brings the list to 17 bytes, and "BIG" adds 3 + 65535 + 5, which makes 65560.
  EXPECT_GT(info.ea_list_size, 65535u);
  std::vector<std::uint8_t> big(65535);
  EXPECT_EQ(files_->query_all_extended_attributes(handle, big.data(), 65535), kEaListTooLarge);
  files_->close_file(handle);
}

TEST_F(MemoryHostTest, NthCallFaultsFireOnceAtTheirCall) {
  memory_.put_file("C:\\SRC", "0123456789");  // three 4-byte reads, then the end
  struct Case {
    const char* label;
    MemoryOp op;
    std::uint32_t nth;
    HostCode code;
  };
  const Case cases[] = {
      {"first read", MemoryOp::read, 1, kCannotRead},
      {"third read", MemoryOp::read, 3, kDataError},
      {"second write", MemoryOp::write, 2, kCannotWrite},
      {"open of the destination", MemoryOp::open, 2, kAccessDenied},
  };
  for (const Case& c : cases) {
    // A fresh host for each case starts the call counters at zero. Calls are counted per
    // operation, so the second open is the destination's, the source's being the first.
    MemoryHost memory;
    memory.put_file("C:\\SRC", "0123456789");
    memory.fail_call(c.op, c.nth, c.code);
    files_ = memory.services().files;
    EXPECT_EQ(copy("C:\\SRC", "C:\\DST"), c.code) << c.label;
    EXPECT_TRUE(memory.fault_fired()) << c.label;
    EXPECT_EQ(memory.calls(c.op), c.nth) << c.label;  // nothing was called after the fault
    // Holds for the failed destination open too, because copy() closes the source on that way out.
    EXPECT_EQ(memory.open_file_count(), 0u) << c.label;
  }

  // Sweep: N past the last write fires nothing and the copy is whole.
  for (std::uint32_t n = 1;; ++n) {
    // Each round arms the fault one write later on a new host, so every write of the copy is hit
    // once before the round that hits none.
    MemoryHost memory;
    memory.put_file("C:\\SRC", "0123456789");
    memory.fail_write(n, kCannotWrite);
    files_ = memory.services().files;
    HostCode code = copy("C:\\SRC", "C:\\DST");
    if (!memory.fault_fired()) {
      EXPECT_EQ(code, kOk);
      EXPECT_EQ(memory.file_content("C:\\DST"), "0123456789");
      EXPECT_EQ(n, 4u);  // three writes were made
      break;
    }
    EXPECT_EQ(code, kCannotWrite);
    // The failing write stores nothing, and those before it were full ones: n = 3 leaves 8 bytes.
    EXPECT_EQ(memory.file_content("C:\\DST").size(), 4u * (n - 1));
    // Keeps the loop from running forever if the fault were reported as fired in every round.
    ASSERT_LT(n, 10u);
  }
}

TEST_F(MemoryHostTest, ShortWritesAndQuotaActAsAFullDisk) {
  memory_.put_file("C:\\SRC", "0123456789");
  // The second write takes just one byte and reports success; copy() turns the short count into
  // kDiskFull.
  memory_.short_write(2, 1);
  EXPECT_EQ(copy("C:\\SRC", "C:\\DST"), kDiskFull);
  EXPECT_EQ(memory_.file_content("C:\\DST"), "01234");  // 4 bytes, then 1 of the next 4

  MemoryHost small;
  small.add_drive('D');
  // The limit belongs to D: alone, so the 10-byte source on C: is not affected. On D: the first
  // write takes 4 bytes and the second only the 2 that are left.
  small.set_disk_size('D', 6);
  small.put_file("C:\\SRC", "0123456789");
  files_ = small.services().files;
  EXPECT_EQ(copy("C:\\SRC", "D:\\DST"), kDiskFull);
  EXPECT_EQ(small.file_content("D:\\DST"), "012345");
  // With no room left at all a write is refused with 112.
  FileHandle handle = 0;
  // This mode opens the existing file without replacing it, so its six bytes go on filling the
  // drive.
  ASSERT_EQ(files_->open_file("D:\\DST", kAddDestination, &handle), kOk);
  ASSERT_EQ(files_->seek_file(handle, 0, SeekFrom::end, nullptr), kOk);
  // Starts at a value the call cannot mean, so that the 0 below shows the refused write set it.
  std::uint32_t written = 7;
  EXPECT_EQ(files_->write_file(handle, "x", 1, &written), kDiskFull);
  EXPECT_EQ(written, 0u);
  // Overwriting in place needs no room.
  ASSERT_EQ(files_->seek_file(handle, 0, SeekFrom::start, nullptr), kOk);
  EXPECT_EQ(files_->write_file(handle, "AB", 2, &written), kOk);
  EXPECT_EQ(written, 2u);
  files_->close_file(handle);
  EXPECT_EQ(small.file_content("D:\\DST"), "AB2345");
}

TEST_F(MemoryHostTest, LocksMissingDrivesAndAllocations) {
  memory_.put_file("C:\\LOCKED", "keep");
  // Locked under another spelling than the one opened below: locks follow the file, not the text
  // of its name.
  memory_.lock_file("C:\\locked");
  FileHandle handle = 0;
  EXPECT_EQ(files_->open_file("C:\\LOCKED", kReadShared, &handle), kSharingViolation);
  EXPECT_EQ(files_->open_file("C:\\LOCKED", kPackDestination, &handle), kSharingViolation);
  EXPECT_EQ(files_->delete_file("C:\\LOCKED"), kSharingViolation);
  // Neither the replacing open nor the delete may have touched the content.
  EXPECT_EQ(memory_.file_content("C:\\LOCKED"), "keep");
  memory_.unlock_file("C:\\LOCKED");
  ASSERT_EQ(files_->open_file("C:\\LOCKED", kReadShared, &handle), kOk);
  files_->close_file(handle);

  memory_.add_drive('D');
  memory_.put_file("D:\\X", "x");
  std::uint16_t drive = 0;
  std::uint32_t map = 0;
  ASSERT_EQ(files_->query_current_drive(&drive, &map), kOk);
  // Drives count from 1 for A:, so C: is 3. In the map bit 0 is A:, and C: and D: set bits 2 and
  // 3.
  EXPECT_EQ(drive, 3);
  EXPECT_EQ(map, 0b1100u);
  memory_.remove_drive('D');
  // With its drive gone the file's path fails at the drive, not with a missing file or folder.
  EXPECT_EQ(files_->open_file("D:\\X", kReadShared, &handle), kInvalidDrive);
  std::uint16_t attributes = 0;
  EXPECT_EQ(files_->query_path_attributes("D:\\X", &attributes), kInvalidDrive);

  MemoryService* memory = services_.memory;
  // Only the second allocation from here on fails; the third shows that the fault does not stay
  // armed.
  memory_.fail_allocation(2);
  void* first = nullptr;
  void* second = nullptr;
  void* third = nullptr;
  ASSERT_EQ(memory->allocate_memory(8192, &first), kOk);
  EXPECT_EQ(memory->allocate_memory(8192, &second), kNotEnoughMemory);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(memory->allocate_memory(8192, &third), kOk);
  // The refused allocation is not counted as live.
  EXPECT_EQ(memory_.live_allocation_count(), 2u);
  memory->free_memory(first);
  memory->free_memory(third);
  EXPECT_EQ(memory_.live_allocation_count(), 0u);
}

// The handler takes no arguments and so cannot reach a fixture; the count is kept at namespace
// scope and the test resets it itself.
int interrupts = 0;
void on_interrupt() { ++interrupts; }

TEST_F(MemoryHostTest, ReadHookDeliversAnInterruptInTheMiddleOfARun) {
  memory_.put_file("C:\\SRC", "0123456789");
  // Starts non-null, so the nullptr below proves that the call reports "none installed before".
  InterruptHandler previous = on_interrupt;
  ASSERT_EQ(services_.process->install_interrupt_handler(on_interrupt, &previous), kOk);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(memory_.interrupt_handler(), on_interrupt);
  interrupts = 0;
  std::uint32_t reads_at_interrupt = 0;
  // The hook captures locals by reference and runs inside copy(), while they are still alive. The
  // read that triggers it is already counted, hence the 2 below.
  memory_.on_read(2, [&] {
    reads_at_interrupt = memory_.calls(MemoryOp::read);
    memory_.deliver_interrupt();
  });
  EXPECT_EQ(copy("C:\\SRC", "C:\\DST"), kOk);  // the read goes on as usual
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(reads_at_interrupt, 2u);
  EXPECT_EQ(memory_.file_content("C:\\DST"), "0123456789");
  // A null handler uninstalls the current one and still hands it back.
  ASSERT_EQ(services_.process->install_interrupt_handler(nullptr, &previous), kOk);
  EXPECT_EQ(previous, on_interrupt);
  memory_.deliver_interrupt();  // none installed: nothing happens
  EXPECT_EQ(interrupts, 1);
}

TEST_F(MemoryHostTest, ConsoleAndCodePage) {
  // The length is passed explicitly and leaves out the terminating NUL.
  services_.console->write_console(Stream::standard_output, "3 file(s) packed.\r\n", 19);
  services_.console->write_console(Stream::standard_error, "PAK0004: ", 9);
  EXPECT_EQ(memory_.standard_output(), "3 file(s) packed.\r\n");
  EXPECT_EQ(memory_.standard_error(), "PAK0004: ");
  memory_.clear_console();
  EXPECT_EQ(memory_.standard_output(), "");

  std::uint8_t pairs[10];
  ASSERT_EQ(services_.nls->query_dbcs_ranges(pairs, sizeof pairs), kOk);
  // With no ranges set the list consists of its end mark alone: no byte is a lead byte.
  EXPECT_EQ(pairs[0], 0);
  // Must come before the file below is put, since its path is split with the ranges in force then.
  memory_.set_dbcs_ranges({{0x81, 0x9F}, {0xE0, 0xFC}});
  ASSERT_EQ(services_.nls->query_dbcs_ranges(pairs, sizeof pairs), kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(pairs, pairs + 6),
            (std::vector<std::uint8_t>{0x81, 0x9F, 0xE0, 0xFC, 0, 0}));
  // The trail byte 0x5C is part of the name, not a separator.
  ASSERT_TRUE(memory_.put_file("C:\\\x95\x5C.TXT", "sjis"));
  // One entry in the root; read as a separator, 0x5C would have made a folder with a file in it.
  EXPECT_EQ(memory_.list_folder("C:\\"), std::vector<std::string>{"\x95\x5C.TXT"});

  std::uint8_t upper[256];
  for (int i = 0; i < 256; ++i) upper[i] = static_cast<std::uint8_t>(i);
  upper[0xE4] = 0xC4;  // a code page's own letter pair
  memory_.set_case_map(upper);
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  // The table is mapped in place: it goes in as the identity and comes back with each byte
  // replaced.
  ASSERT_EQ(services_.nls->query_case_map(table), kOk);
  EXPECT_EQ(table[0xE4], 0xC4);
  EXPECT_EQ(table['a'], 'a');  // this table folds nothing else
}

TEST_F(MemoryHostTest, ReplacementTakesTheOriginalsPlace) {
  memory_.put_file("C:\\OUT\\DEST.PAK", "old", kAttrArchive, 1234, 5678);
  char temp[260];
  FileHandle handle = 0;
  // The temporary lies in the destination's own folder, and its path uses the stored spelling
  // although the request was in lower case.
  ASSERT_EQ(files_->create_replacement("C:\\out\\dest.pak", temp, sizeof temp, &handle), kOk);
  EXPECT_EQ(std::string(temp).rfind("C:\\OUT\\.pack-", 0), 0u) << temp;
  std::uint32_t written = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &written), kOk);
  // Until the commit, readers of the destination's name still get the old content.
  EXPECT_EQ(memory_.file_content("C:\\OUT\\DEST.PAK"), "old");
  ASSERT_EQ(files_->commit_replacement(handle, temp, "C:\\OUT\\DEST.PAK",
                                        CommitKind::replace_keeping_dates), kOk);
  // The commit leaves the handle open; closing it remains the caller's task.
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(memory_.file_content("C:\\OUT\\DEST.PAK"), "new");
  // The date is the replaced file's, as replace_keeping_dates asks.
  EXPECT_EQ(memory_.file_write_date("C:\\OUT\\DEST.PAK"), 1234);
  // The temporary's name has gone, since the file took over the destination's.
  EXPECT_EQ(memory_.list_folder("C:\\OUT"), std::vector<std::string>{"DEST.PAK"});
}

TEST_F(MemoryHostTest, ReplacementTakesThePlaceOfAFileTheCallerHoldsOpen) {
  memory_.put_file("C:\\OUT\\DEST.PAK", "old", kAttrArchive | kAttrHidden, 1234, 5678);
  ASSERT_TRUE(memory_.add_extended_attribute("C:\\OUT\\DEST.PAK", "NOTE", "kept", true));
  FileHandle original = 0;
  // Opened to share with no one. The commit has to succeed all the same, because this handle is
  // the caller's own.
  ASSERT_EQ(files_->open_file("C:\\OUT\\DEST.PAK", kAddDestination, &original), kOk);
  char temp[260];
  FileHandle handle = 0;
  ASSERT_EQ(files_->create_replacement("C:\\OUT\\DEST.PAK", temp, sizeof temp, &handle), kOk);
  std::uint32_t written = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &written), kOk);
  // Held open by the caller's own handle, which keeps everyone else out until the end.
  FileHandle other = 0;
  EXPECT_EQ(files_->open_file("C:\\OUT\\DEST.PAK", kReadShared, &other), kSharingViolation);
  ASSERT_EQ(files_->commit_replacement(handle, temp, "C:\\OUT\\DEST.PAK",
                                        CommitKind::replace_keeping_dates), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(memory_.file_content("C:\\OUT\\DEST.PAK"), "new");
  // Only the content is new: attributes, time and extended attributes, critical flag included, are
  // carried over from the replaced file.
  EXPECT_EQ(memory_.file_attributes("C:\\OUT\\DEST.PAK"), kAttrArchive | kAttrHidden);
  EXPECT_EQ(memory_.file_write_time("C:\\OUT\\DEST.PAK"), 5678);
  const std::vector<MemoryExtendedAttribute> eas =
      memory_.extended_attributes("C:\\OUT\\DEST.PAK");
  ASSERT_EQ(eas.size(), 1u);
  EXPECT_EQ(eas[0].name, "NOTE");
  EXPECT_EQ(eas[0].value, "kept");
  EXPECT_TRUE(eas[0].critical);
  // The old handle still reads the old bytes, as an open file replaced by a rename does.
  char buffer[8] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(files_->seek_file(original, 0, SeekFrom::start, nullptr), kOk);
  ASSERT_EQ(files_->read_file(original, buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(std::string(buffer, got), "old");
  EXPECT_EQ(files_->close_file(original), kOk);
  EXPECT_EQ(memory_.open_file_count(), 0u);
  EXPECT_EQ(memory_.list_folder("C:\\OUT"), std::vector<std::string>{"DEST.PAK"});
}

TEST_F(MemoryHostTest, ReplacementOfAFileAnotherProcessHoldsIsRefused) {
  memory_.put_file("C:\\OUT\\DEST.PAK", "old");
  char temp[260];
  FileHandle handle = 0;
  ASSERT_EQ(files_->create_replacement("C:\\OUT\\DEST.PAK", temp, sizeof temp, &handle), kOk);
  std::uint32_t written = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &written), kOk);
  // Locked after the replacement was written, so the refusal can only come at the commit.
  memory_.lock_file("C:\\OUT\\DEST.PAK");
  EXPECT_EQ(files_->commit_replacement(handle, temp, "C:\\OUT\\DEST.PAK",
                                        CommitKind::replace_keeping_dates), kSharingViolation);
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(memory_.file_content("C:\\OUT\\DEST.PAK"), "old");
  // A refused commit leaves the temporary in place; the caller closes its handle and then deletes
  // it.
  EXPECT_EQ(files_->delete_file(temp), kOk);
  EXPECT_EQ(memory_.list_folder("C:\\OUT"), std::vector<std::string>{"DEST.PAK"});
}

}  // namespace
}  // namespace platform
