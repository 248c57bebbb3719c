// Sources read ahead (see source_ahead.h).
//
// The run driver asks for the next sources in the order of their turns, before each turn,
// until the budget says no. Reading one ahead is done on the calling thread, between
// members: the source is opened as a source is (others may read it), queried, read whole
// into a stream of the coder (stream_ahead.h), whose parts go to the workers as they are
// read, read once more to see that it ends there (only then does its last part go), and
// closed again. Nothing is shown and nothing else is touched. The file is open only for
// that moment, so it holds no lock at any turn; at its turn it is opened and queried as
// always, which keeps every message, every lock and the test of a destination that is the
// source itself exactly as they are with one thread.
// Any failure while reading ahead just leaves the source to its turn, where the same host
// calls as always find whatever there is to find.
//
// A run changes no source before the source's turn, with one exception: one packed file
// per source puts each packed file in place after its member, under a name that ends in
// "@", which a later source may name. Such a source is read at its turn. A shared packed
// file is put in place after the last source, and replacements are hidden and not in the
// search's list.
//
// Threads and memory: with n threads, n - 1 workers code the streams, so that the calling
// thread, which reads the sources ahead and writes every member, always has a core; while it
// waits for a part of the member it writes, it codes that member's parts no worker has begun
// (stream_ahead.cc). The streams in flight (input and coded bytes) may take 4 MB per thread,
// and an engine about 1.1 MB; a member too large to be read ahead is coded by the block
// workers (below 5 MB each, pack/compress/encode/block_workers.h), so that while such a
// member is coded with the budget full a thread may hold up to about 10 MB; a folder of the
// benchmark's corpus takes about 4.3 MB per thread with 15 threads and at most about 7.5 MB
// with 2 to 7, where its largest source is coded by the block workers beside the budget.
// A budget of 6 MB per thread keeps the workers coding the next sources more often while
// a long member is written, but takes more than 8 MB per thread there. A stream costs
// about twice its input and may take three quarters of the budget (ahead_stream_limit), so
// a source of more than about 1.5 MB per thread is packed at its turn, where the block
// workers share it out, while the workers here code the sources after it.
//
// All of it runs on the calling thread; the workers only code. The host is called only
// from here, in an order fixed by the sources and the budget, so a run on the in-memory
// host does the same calls every time.
#include "pack/archive/source_ahead.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <thread>

#include "pack/archive/host_file.h"
#include "pack/archive/state/packer_state.h"

namespace pack::archive {

namespace {

constexpr std::size_t kBudgetPerThread = std::size_t{4} << 20;
constexpr unsigned kMostThreads = 64;
// Bytes asked for in one read of a source read ahead.
constexpr std::uint32_t kAheadReadSize = 1u << 20;

constexpr platform::OpenMode kSourceMode = {platform::IfExists::open, platform::IfMissing::fail,
                                            platform::Access::read,
                                            platform::Sharing::others_may_read, true};

platform::FileService& files() { return *platform::host().files; }

unsigned thread_count() {
  unsigned threads = packer.settings.threads;
  if (threads == 0) threads = std::thread::hardware_concurrency();
  return std::clamp(threads, 1u, kMostThreads);
}

bool same_file_info(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.size == b.size && a.write_date == b.write_date && a.write_time == b.write_time &&
         a.attributes == b.attributes && a.ea_list_size == b.ea_list_size;
}

// One packed file per source: a name ending in "@" may be a packed file that this run puts
// in place before that name's turn.
bool may_change_before_its_turn(const char* path) {
  if (!packer.multi_source || shared_destination()) return false;
  const std::size_t length = std::strlen(path);
  return length > 0 && path[length - 1] == '@';
}

void give_back(compress::AheadStream* stream) {
  SourcesAhead& ahead = packer.ahead;
  compress::ahead_stream_release(ahead.coder, stream);
  ahead.released_since = true;
}

bool start_coder() {
  SourcesAhead& ahead = packer.ahead;
  if (!ahead.started) {
    ahead.started = true;
    const unsigned threads = thread_count();
    ahead.coder = compress::ahead_coder_start(threads - 1, threads * kBudgetPerThread,
                                              engine_allocate, engine_free);
  }
  return ahead.coder != nullptr;
}

// Reads the open source whole into stream (size bytes) and checks that it ends there; the
// workers begin on its first parts as soon as they are read.
bool read_whole(platform::FileHandle handle, compress::AheadStream* stream, std::uint64_t size) {
  std::uint8_t* input = compress::ahead_stream_input(stream);
  std::uint64_t total = 0;
  while (total < size) {
    if (run_status == RunStatus::interrupted) return false;
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kAheadReadSize, size - total));
    std::uint32_t got = 0;
    if (files().read_file(handle, input + total, want, &got) != 0 || got == 0) return false;
    total += got;
    // The parts read so far are coded while the rest is read.
    if (total < size) compress::ahead_stream_feed(packer.ahead.coder, stream, size, total);
  }
  std::uint32_t more = 0;
  return files().read_file(handle, packer.input_block(), kIoHalfSize, &more) == 0 && more == 0;
}

}  // namespace

void set_packing_threads(unsigned threads) { packer.settings.threads = threads; }

bool sources_ahead_wanted() {
  if (packer.switch_A != 0 || packer.switch_R != 0) return false;
  if (packer.switch_L == 0 && !packer.multi_source) return false;
  return thread_count() > 1;
}

AheadResult prepare_source(std::uint64_t key, const char* path) {
  assert(path != nullptr && std::strlen(path) < kPathBufferSize);
  SourcesAhead& ahead = packer.ahead;
  assert(ahead.prepared.empty() || ahead.prepared.back().key < key);
  if (!start_coder()) return AheadResult::no_room;
  if (ahead.refused && !ahead.released_since) return AheadResult::no_room;
  if (may_change_before_its_turn(path)) return AheadResult::not_prepared;

  platform::FileHandle handle = 0;
  if (files().open_file(path, kSourceMode, &handle) != 0) return AheadResult::not_prepared;
  HostFileGuard guard(handle);
  PreparedSource entry;
  if (files().query_file_info(handle, &entry.info) != 0 ||
      entry.info.size > compress::ahead_stream_limit(ahead.coder)) {
    return AheadResult::not_prepared;
  }
  const auto size = static_cast<std::size_t>(entry.info.size);
  entry.stream = compress::ahead_stream_take(ahead.coder, size);
  if (entry.stream == nullptr) {
    ahead.refused = true;
    ahead.released_since = false;
    return AheadResult::no_room;
  }
  ahead.refused = false;
  if (!read_whole(handle, entry.stream, size)) {
    give_back(entry.stream);
    return AheadResult::not_prepared;
  }
  guard.close();
  compress::ahead_stream_submit(ahead.coder, entry.stream, size);
  entry.key = key;
  std::memcpy(entry.path, path, std::strlen(path) + 1);
  ahead.prepared.push_back(entry);
  return AheadResult::prepared;
}

void begin_source_turn(std::uint64_t key) {
  SourcesAhead& ahead = packer.ahead;
  ahead.turn = key;
  while (!ahead.prepared.empty() && ahead.prepared.front().key < key) {
    give_back(ahead.prepared.front().stream);
    ahead.prepared.pop_front();
  }
}

compress::AheadStream* take_prepared_stream(const char* path, const platform::FileInfo& info) {
  SourcesAhead& ahead = packer.ahead;
  begin_source_turn(ahead.turn);
  if (ahead.prepared.empty() || ahead.prepared.front().key != ahead.turn) return nullptr;
  const PreparedSource& entry = ahead.prepared.front();
  compress::AheadStream* stream = entry.stream;
  const bool same = std::strcmp(entry.path, path) == 0 && same_file_info(entry.info, info);
  ahead.prepared.pop_front();
  if (!same) {
    give_back(stream);
    return nullptr;
  }
  return stream;
}

platform::HostCode write_prepared_stream(compress::AheadStream* stream,
                                         const compress::WriteCallback& write) {
  assert(stream != nullptr && packer.ahead.coder != nullptr);
  return compress::ahead_stream_write(packer.ahead.coder, stream, write);
}

void release_prepared_stream(compress::AheadStream* stream) {
  if (stream != nullptr) give_back(stream);
}

void stop_sources_ahead() {
  SourcesAhead& ahead = packer.ahead;
  for (const PreparedSource& entry : ahead.prepared) {
    compress::ahead_stream_release(ahead.coder, entry.stream);
  }
  compress::ahead_coder_stop(ahead.coder);
  ahead = SourcesAhead{};
}

}  // namespace pack::archive
