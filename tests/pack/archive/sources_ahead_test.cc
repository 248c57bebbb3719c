// Sources read ahead, on the in-memory host: a run with several threads shows, writes and
// leaves exactly what the run with one thread does (standard output and error, exit status,
// every file of the drive with its bytes, attributes, dates and extended attributes), in
// every layout that packs several sources and with sources that are missing, hidden, locked,
// too large, growing or changed after they were read ahead, on a disk that fills up, with a
// Ctrl+C at every write and with every write failing or cut short in turn. And it does read
// ahead: a source read ahead is not read again at its turn.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/memory_host.h"
#include "tests/pack/archive/packer_run_fixture.h"
#include "tests/support/forwarding_file_service.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

using platform::MemoryHost;
using testing::PackingThreads;
using testing::run_pack;
using testing::RunResult;

// The thread counts compared with one thread: a single worker, a few, more than the
// sources.
constexpr unsigned kThreadCounts[] = {2, 4, 8};

std::string text_content(int seed, std::size_t size) {
  std::string s;
  while (s.size() < size) s += "entry " + std::to_string(seed * 401 + s.size() % 113) + " of it\r\n";
  s.resize(size);
  return s;
}

std::string noise(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

// --- what a run leaves --------------------------------------------------------------------

struct FileState {
  std::string content;
  std::uint16_t attributes = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::vector<std::string> eas;  // name, value and criticality of each, as text
  bool operator==(const FileState&) const = default;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, FileState> files;  // every file and folder ("/" for a folder)
  std::size_t open_files = 0;
  std::size_t open_searches = 0;
  std::size_t live_allocations = 0;
};

void collect(const MemoryHost& memory, const std::string& folder,
             std::map<std::string, FileState>* files) {
  for (const std::string& name : memory.list_folder(folder)) {
    const std::string path = folder.ends_with("\\") ? folder + name : folder + "\\" + name;
    if (memory.folder_exists(path)) {
      (*files)[path + "/"] = FileState{};
      collect(memory, path, files);
      continue;
    }
    FileState& state = (*files)[path];
    state.content = memory.file_content(path);
    state.attributes = memory.file_attributes(path);
    state.date = memory.file_write_date(path);
    state.time = memory.file_write_time(path);
    for (const platform::MemoryExtendedAttribute& ea : memory.extended_attributes(path)) {
      state.eas.push_back(ea.name + "=" + ea.value + (ea.critical ? " (critical)" : ""));
    }
  }
}

// Reports the first difference, not megabytes of bytes.
void expect_same(const Outcome& one, const Outcome& many, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(many.status, one.status);
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.err, one.err);
  for (const auto& [path, state] : one.files) {
    const auto it = many.files.find(path);
    if (it == many.files.end()) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    EXPECT_TRUE(it->second.content == state.content) << path << " has other bytes";
    EXPECT_EQ(it->second.attributes, state.attributes) << path;
    EXPECT_EQ(it->second.date, state.date) << path;
    EXPECT_EQ(it->second.time, state.time) << path;
    EXPECT_EQ(it->second.eas, state.eas) << path;
  }
  for (const auto& [path, state] : many.files) {
    EXPECT_TRUE(one.files.contains(path)) << path << " is left only with more threads";
  }
  EXPECT_EQ(many.open_files, 0u);
  EXPECT_EQ(many.open_searches, 0u);
  EXPECT_EQ(many.live_allocations, 0u);
}

// --- the runs ------------------------------------------------------------------------------

using FilesFor = std::function<std::unique_ptr<platform::FileService>(MemoryHost&)>;

struct Scenario {
  const char* label;
  std::vector<std::string> args;
  std::function<void(MemoryHost&)> setup;  // beyond the common sources; may be empty
  FilesFor files;                          // a file service over the memory host's; may be empty
};

// Sources of every kind of size: empty, one byte, exactly one read, one block, one block and
// a byte (with extended attributes), several parts of a stream read ahead, more than a
// stream read ahead may be with two threads (about 3 MB), and a hidden one and a packed
// file's name.
void put_sources(MemoryHost& memory) {
  memory.put_file("C:\\SRC\\A.TXT", "");
  memory.put_file("C:\\SRC\\B.TXT", "b", platform::kAttrArchive, testing::packed_date(1998, 7, 6));
  memory.put_file("C:\\SRC\\C.TXT", text_content(3, 4096));
  memory.put_file("C:\\SRC\\D.TXT", text_content(4, 24576), platform::kAttrArchive,
                  testing::packed_date(2004, 2, 29), testing::packed_time(23, 59, 58));
  memory.put_file("C:\\SRC\\E.TXT", text_content(5, 24577));
  memory.add_extended_attribute("C:\\SRC\\E.TXT", "NOTE", "kept with the member");
  memory.add_extended_attribute("C:\\SRC\\E.TXT", "MUST", "critical", true);
  memory.put_file("C:\\SRC\\F.BIN", text_content(6, 300000) + noise(150000, 6) +
                                        std::string(150000, 'r'));
  memory.put_file("C:\\SRC\\G.TXT", text_content(7, 3300000));
  memory.put_file("C:\\SRC\\H.TXT", text_content(8, 5000),
                  platform::kAttrArchive | platform::kAttrReadOnly);
  memory.put_file("C:\\SRC\\I.TX@", "bytes under a packed file's name");
  memory.put_file("C:\\SRC\\Z.HID", "hidden", platform::kAttrArchive | platform::kAttrHidden);
  memory.make_folder("C:\\OUT");
}

Outcome run_with(const Scenario& scenario, unsigned threads) {
  const PackingThreads count(threads);
  MemoryHost memory;
  put_sources(memory);
  if (scenario.setup) scenario.setup(memory);
  std::unique_ptr<platform::FileService> files;
  if (scenario.files) files = scenario.files(memory);
  const RunResult r = run_pack(memory, scenario.args, files.get());
  Outcome outcome;
  outcome.status = r.status;
  outcome.out = r.out;
  outcome.err = r.err;
  collect(memory, "C:\\", &outcome.files);
  outcome.open_files = memory.open_file_count();
  outcome.open_searches = memory.open_search_count();
  outcome.live_allocations = memory.live_allocation_count();
  return outcome;
}

// Sizes of the sources named by path reported `skew` bytes off: a source that grows while
// it is read (less), or one too large for the format (4 GB more).
class SkewedSizes final : public kurv::testing::ForwardingFileService {
 public:
  SkewedSizes(platform::FileService* inner, std::vector<std::string> paths, std::int64_t skew)
      : ForwardingFileService(inner), paths_(std::move(paths)), skew_(skew) {}
  platform::HostCode open_file(const char* p, const platform::OpenMode& m,
                               platform::FileHandle* h) override {
    const platform::HostCode code = inner_->open_file(p, m, h);
    for (const std::string& path : paths_) {
      if (code == 0 && path == p) skewed_.push_back(*h);
    }
    return code;
  }
  platform::HostCode query_file_info(platform::FileHandle h, platform::FileInfo* i) override {
    const platform::HostCode code = inner_->query_file_info(h, i);
    for (const platform::FileHandle s : skewed_) {
      if (code == 0 && s == h) {
        i->size = static_cast<std::uint64_t>(static_cast<std::int64_t>(i->size) + skew_);
      }
    }
    return code;
  }

 private:
  std::vector<std::string> paths_;
  std::int64_t skew_;
  std::vector<platform::FileHandle> skewed_;
};

// Calls `act` once, just before the first write of the run (the first member's header).
class BeforeFirstWrite final : public kurv::testing::ForwardingFileService {
 public:
  BeforeFirstWrite(platform::FileService* inner, std::function<void()> act)
      : ForwardingFileService(inner), act_(std::move(act)) {}
  platform::HostCode write_file(platform::FileHandle h, const void* b, std::uint32_t c,
                                std::uint32_t* w) override {
    if (act_) {
      act_();
      act_ = nullptr;
    }
    return inner_->write_file(h, b, c, w);
  }

 private:
  std::function<void()> act_;
};

FilesFor skewed(std::vector<std::string> paths, std::int64_t skew) {
  return [paths, skew](MemoryHost& memory) -> std::unique_ptr<platform::FileService> {
    return std::make_unique<SkewedSizes>(memory.services().files, paths, skew);
  };
}

const char* const kList =
    "C:\\SRC\\A.TXT\r\n"
    "C:\\SRC\\F.BIN /D:01-02-1995\r\n"
    ";a comment\r\n"
    "  ;not a comment after a comment line\r\n"
    "\tC:\\SRC\\B.TXT /H:X\\B.DAT\r\n"
    "  ;a comment after blanks\r\n"
    "C:\\SRC\\*.TXT\r\n"
    "C:\\SRC\\MISSING.TXT\r\n"
    "C:\\SRC\\Z.HID\r\n"
    "\r\n"
    "C:\\SRC\\G.TXT /C /T:12.34\r\n"
    "C:\\SRC\\F.BIN\r\n"
    "C:\\SRC\\E.TXT /Q\r\n"
    "C:\\SRC\r\n"
    "C:\\SRC\\H.TXT /D:1-1-1990\r\n"
    "C:\\SRC\\D.TXT /C /H:A /D:01-01-1991 /T:01.02 \r\n"
    "C:\\SRC\\D.TXT /D:01-01-1991 /T:01.02 /H:Q\\\r\n"
    "C:\\SRC\\I.TX@\r\n"
    "C:\\SRC\\C.TXT";

void put_list(MemoryHost& memory) { memory.put_file("C:\\LIST.TXT", kList); }

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> list = {
      {"into one file", {"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, {}, {}},
      {"into one file over an old one, with /H: and /D:",
       {"C:\\SRC\\*.TXT", "C:\\OUT\\OLD.PAK", "/H:DIR\\", "/D:01-02-1999"},
       [](MemoryHost& m) { m.put_file("C:\\OUT\\OLD.PAK", "old packed bytes"); },
       {}},
      {"one packed file per source", {"C:\\SRC\\*.*", "C:\\OUT\\"}, {}, {}},
      {"one packed file per source in the current folder", {"C:\\SRC\\*.TXT"}, {}, {}},
      {"per source into the sources' folder, which holds a packed name of this run",
       {"C:\\P\\*.*", "C:\\P\\"},
       [](MemoryHost& m) {
         m.put_file("C:\\P\\X.AB1", text_content(11, 3000));
         m.put_file("C:\\P\\X.AB@", "old bytes where X.AB1's packed file goes");
         m.put_file("C:\\P\\Y.TXT", text_content(12, 700));
       },
       {}},
      {"per source into a folder that does not exist", {"C:\\SRC\\*.TXT", "C:\\NOWHERE\\"}, {},
       {}},
      {"into one file that is one of the sources", {"C:\\SRC\\*.TXT", "C:\\SRC\\D.TXT"}, {},
       {}},
      {"a locked source in the middle", {"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"},
       [](MemoryHost& m) { m.lock_file("C:\\SRC\\E.TXT"); },
       {}},
      {"sources that grow while they are read", {"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, {},
       skewed({"C:\\SRC\\C.TXT", "C:\\SRC\\F.BIN"}, -100)},
      {"a source too large for the format, per source", {"C:\\SRC\\*.*", "C:\\OUT\\"}, {},
       skewed({"C:\\SRC\\D.TXT"}, std::int64_t{1} << 32)},
      {"sources changed after the first member began", {"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, {},
       [](MemoryHost& memory) -> std::unique_ptr<platform::FileService> {
         MemoryHost* m = &memory;
         return std::make_unique<BeforeFirstWrite>(memory.services().files, [m] {
           m->put_file("C:\\SRC\\F.BIN", text_content(21, 123456));  // another size
           m->put_file("C:\\SRC\\H.TXT", text_content(22, 5000), platform::kAttrArchive,
                       testing::packed_date(2010, 1, 1));  // the same size, another date
           m->remove_path("C:\\SRC\\C.TXT");               // gone
         });
       }},
      {"into one file on a disk that fills up", {"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"},
       [](MemoryHost& m) { m.set_disk_size('C', 4000000); },
       {}},
      {"per source on a disk that fills up", {"C:\\SRC\\*.*", "C:\\OUT\\"},
       [](MemoryHost& m) { m.set_disk_size('C', 4000000); },
       {}},
      {"a list", {"C:\\LIST.TXT", "C:\\OUT\\L.PAK", "/L"}, put_list, {}},
      {"a list with a locked and a growing source",
       {"C:\\LIST.TXT", "C:\\OUT\\L.PAK", "/L", "/H:ALL\\"},
       [](MemoryHost& m) {
         put_list(m);
         m.lock_file("C:\\SRC\\H.TXT");
       },
       skewed({"C:\\SRC\\F.BIN"}, -1)},
      {"a list of one source", {"C:\\ONE.LST", "C:\\OUT\\ONE.PAK", "/L"},
       [](MemoryHost& m) { m.put_file("C:\\ONE.LST", "C:\\SRC\\F.BIN\r\n\x1a"); },
       {}},
  };
  return list;
}

TEST(SourcesAhead, EveryRunIsTheSameOnAnyNumberOfThreads) {
  for (const Scenario& scenario : scenarios()) {
    const Outcome one = run_with(scenario, 1);
    EXPECT_EQ(one.open_files, 0u) << scenario.label;
    EXPECT_EQ(one.live_allocations, 0u) << scenario.label;
    for (const unsigned threads : kThreadCounts) {
      expect_same(one, run_with(scenario, threads),
                  std::string(scenario.label) + ", " + std::to_string(threads) + " threads");
    }
  }
}

// The runs above are the ones they claim to be: what they must show.
TEST(SourcesAhead, TheScenariosShowWhatTheyAreAbout) {
  auto run_of = [](const char* label) {
    for (const Scenario& s : scenarios()) {
      if (std::string(s.label) == label) return run_with(s, 4);
    }
    ADD_FAILURE() << label;
    return Outcome{};
  };
  const std::pair<const char*, const char*> shown[] = {
      {"a locked source in the middle", "SYS0032"},
      {"sources that grow while they are read", "SYS0023"},
      {"a source too large for the format, per source", "PAK0021"},
      {"into one file on a disk that fills up", "SYS0112"},
      {"per source on a disk that fills up", "SYS0112"},
      {"sources changed after the first member began", "SYS0002"},
      {"into one file that is one of the sources", "SYS0032"},
      {"per source into the sources' folder, which holds a packed name of this run", "SYS0082"},
  };
  for (const auto& [label, message] : shown) {
    const Outcome o = run_of(label);
    EXPECT_NE(o.err.find(message), std::string::npos) << label << "\n" << o.out << o.err;
  }
  // A source that changed since it was read ahead is packed as it is at its turn.
  const Outcome changed = run_of("sources changed after the first member began");
  const testing::PackedFileCheck check =
      testing::check_packed_file(changed.files.at("C:\\OUT\\ALL.PAK").content);
  ASSERT_TRUE(check.sound) << check.problem;
  int seen = 0;
  for (const testing::CheckedMember& m : check.members) {
    if (m.name == "F.BIN") seen += m.bytes == text_content(21, 123456) ? 1 : 100;
    if (m.name == "H.TXT") seen += m.bytes == text_content(22, 5000) ? 1 : 100;
  }
  EXPECT_EQ(seen, 2) << "F.BIN and H.TXT as they are at their turns";
}

// --- reading ahead happens ---------------------------------------------------------------

// Counts, per source path, the opens and the reads made through the handle of its last open.
class SourceReads final : public kurv::testing::ForwardingFileService {
 public:
  explicit SourceReads(platform::FileService* inner) : ForwardingFileService(inner) {}
  struct Count {
    int opens = 0;
    int reads_of_last_open = 0;
  };
  std::map<std::string, Count> counts;

  platform::HostCode open_file(const char* p, const platform::OpenMode& m,
                               platform::FileHandle* h) override {
    const platform::HostCode code = inner_->open_file(p, m, h);
    if (code == 0 && m.access == platform::Access::read) {
      Count& count = counts[p];
      ++count.opens;
      count.reads_of_last_open = 0;
      handles_[*h] = p;
    }
    return code;
  }
  platform::HostCode read_file(platform::FileHandle h, void* b, std::uint32_t c,
                               std::uint32_t* g) override {
    const auto it = handles_.find(h);
    if (it != handles_.end()) ++counts[it->second].reads_of_last_open;
    return inner_->read_file(h, b, c, g);
  }

 private:
  std::map<platform::FileHandle, std::string> handles_;
};

TEST(SourcesAhead, ASourceReadAheadIsNotReadAgainAtItsTurn) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const PackingThreads count(threads);
    MemoryHost memory;
    put_sources(memory);
    SourceReads files(memory.services().files);
    const RunResult r = run_pack(memory, {"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, &files);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"C:\\SRC\\B.TXT", "C:\\SRC\\E.TXT", "C:\\SRC\\F.BIN"}) {
      const SourceReads::Count& c = files.counts[name];
      if (threads == 1) {
        EXPECT_EQ(c.opens, 1) << name;
        EXPECT_GE(c.reads_of_last_open, 1) << name;
      } else {
        EXPECT_EQ(c.opens, 2) << name << ": read ahead, then opened at its turn";
        EXPECT_EQ(c.reads_of_last_open, 0) << name << " was read again at its turn";
      }
    }
    // A stream read ahead holds up to about 3 MB with two threads, 6 MB with four: G.TXT
    // (3.3 MB) is read at its turn with two, ahead with four.
    if (threads == 2) {
      EXPECT_EQ(files.counts["C:\\SRC\\G.TXT"].opens, 2) << "its size was asked ahead";
      EXPECT_GE(files.counts["C:\\SRC\\G.TXT"].reads_of_last_open, 1);
    }
    if (threads == 4) {
      EXPECT_EQ(files.counts["C:\\SRC\\G.TXT"].reads_of_last_open, 0);
    }
    EXPECT_EQ(files.counts.count("C:\\SRC\\Z.HID"), 0u) << "a hidden file is no source";
  }
}

// One packed file per source: a name that ends in "@" is read at its turn only.
TEST(SourcesAhead, PackedFileNamesAreReadAtTheirTurnOnlyWhenEachSourceHasItsOwnFile) {
  const PackingThreads count(4);
  MemoryHost memory;
  put_sources(memory);
  SourceReads files(memory.services().files);
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.*", "C:\\OUT\\"}, &files);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files.counts["C:\\SRC\\I.TX@"].opens, 1);
  EXPECT_GE(files.counts["C:\\SRC\\I.TX@"].reads_of_last_open, 1);
  EXPECT_EQ(files.counts["C:\\SRC\\H.TXT"].opens, 2);
}

// --- Ctrl+C and faults at every write ------------------------------------------------------

// Smaller sources for the sweeps: one stream of two parts among them.
void put_sweep_sources(MemoryHost& memory) {
  memory.put_file("C:\\SRC\\A.TXT", "");
  memory.put_file("C:\\SRC\\B.TXT", text_content(31, 700));
  memory.put_file("C:\\SRC\\C.TXT", text_content(32, 30000));
  memory.add_extended_attribute("C:\\SRC\\C.TXT", "NOTE", "with the member");
  memory.put_file("C:\\SRC\\D.TXT", text_content(33, 420000));
  memory.put_file("C:\\SRC\\E.TXT", "xyz");
  memory.put_file("C:\\LIST.TXT",
                  "C:\\SRC\\B.TXT\r\nC:\\SRC\\D.TXT\r\nC:\\SRC\\A.TXT\r\nC:\\SRC\\C.TXT\r\n"
                  "C:\\SRC\\E.TXT\r\n");
  memory.put_file("C:\\OUT\\ALL.PAK", "the old packed file");
}

enum class AtWrite { interrupt, write_error, short_write };

// Delivers a Ctrl+C just before the nth write, or makes the nth write fail or store less.
class NthWrite final : public kurv::testing::ForwardingFileService {
 public:
  NthWrite(MemoryHost& memory, AtWrite what, std::uint32_t nth)
      : ForwardingFileService(memory.services().files), memory_(memory), what_(what), nth_(nth) {}
  std::uint32_t writes = 0;
  platform::HostCode write_file(platform::FileHandle h, const void* b, std::uint32_t c,
                                std::uint32_t* w) override {
    if (++writes == nth_) {
      switch (what_) {
        case AtWrite::interrupt: memory_.deliver_interrupt(); break;
        case AtWrite::write_error: *w = 0; return platform::kCannotWrite;
        case AtWrite::short_write:
          return inner_->write_file(h, b, c / 2, w);  // the disk takes half
      }
    }
    return inner_->write_file(h, b, c, w);
  }

 private:
  MemoryHost& memory_;
  AtWrite what_;
  std::uint32_t nth_;
};

struct SweepRun {
  Outcome outcome;
  std::uint32_t writes = 0;
};

SweepRun sweep_run(const std::vector<std::string>& args, AtWrite what, std::uint32_t nth,
                   unsigned threads) {
  const PackingThreads count(threads);
  MemoryHost memory;
  put_sweep_sources(memory);
  NthWrite files(memory, what, nth);
  const RunResult r = run_pack(memory, args, &files);
  SweepRun run;
  run.outcome.status = r.status;
  run.outcome.out = r.out;
  run.outcome.err = r.err;
  collect(memory, "C:\\", &run.outcome.files);
  run.outcome.open_files = memory.open_file_count();
  run.outcome.open_searches = memory.open_search_count();
  run.outcome.live_allocations = memory.live_allocation_count();
  run.writes = files.writes;
  return run;
}

TEST(SourcesAhead, CtrlCAndWriteFaultsAtEveryWriteEndAsOnOneThread) {
  const std::vector<std::vector<std::string>> runs = {
      {"C:\\SRC\\*.TXT", "C:\\OUT\\ALL.PAK"},
      {"C:\\SRC\\*.TXT", "C:\\OUT\\"},
      {"C:\\LIST.TXT", "C:\\OUT\\ALL.PAK", "/L"},
  };
  const std::pair<AtWrite, const char*> faults[] = {{AtWrite::interrupt, "Ctrl+C"},
                                                    {AtWrite::write_error, "write error"},
                                                    {AtWrite::short_write, "short write"}};
  for (const std::vector<std::string>& args : runs) {
    for (const auto& [what, label] : faults) {
      std::uint32_t nth = 1;
      for (;; ++nth) {
        const SweepRun one = sweep_run(args, what, nth, 1);
        if (one.writes < nth) break;  // the run has fewer writes: the sweep is done
        const SweepRun many = sweep_run(args, what, nth, 4);
        expect_same(one.outcome, many.outcome,
                    args[0] + " " + args[1] + ": " + label + " at write " + std::to_string(nth));
        if (what == AtWrite::interrupt) {
          EXPECT_EQ(one.outcome.status, 3);
        }
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_GT(nth, 20u) << "the run made fewer writes than its members need";
    }
  }
}

}  // namespace
}  // namespace pack::archive
