// One run of unpack: list, test, restore or write out the members of one packed file.
//
// The member walker checks the chain of members and hands each sound member to the job in
// chain order; a damage further on ends the walk, but the members in front of it have been
// handled by then, so a truncated file still gives back what it holds. The jobs live beside
// this file, one each: member_listing.cc, member_testing.cc, member_restoring.cc,
// member_output.cc; a member's streams are decoded piece by piece by the format's member
// decoder, so a job's memory does not grow with the member.
//
// Tests and restores run on workers (member_workers.h) when there is more than one thread
// and the restore service can be shared: this thread walks, hands the members over (the
// longest to decode first, see JobQueue), and prints the finished jobs' logs in member
// order. Two members whose paths meet (the same file, or a file where the other needs a
// folder) are never restored at the same time: the later one waits for the earlier, so the
// outcome is the one of a single thread. Listing and -c stay on this thread: they are in
// order by nature.
#include "unpack/unpack_run.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cinttypes>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "pack/archive/format/member_walker.h"
#include "platform/restore/restore_service.h"
#include "unpack/member_workers.h"
#include "unpack/packed_input.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_state.h"

namespace unpack {

namespace {

using pack::archive::MemberView;
using pack::archive::WalkError;

// How long the printing thread waits for a job before it redraws the progress line.
constexpr auto kPrintWait = std::chrono::milliseconds(200);

// The member filter: no names select every member.
bool selected(UnpackRun* run, const MemberView& member) {
  const auto& wanted = run->options->members;
  if (wanted.empty()) return true;
  bool any = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (member_name_matches(member.name, wanted[i].c_str())) {
      run->member_found[i] = true;
      any = true;
    }
  }
  return any;
}

// Two restored paths meet when they are the same or one is a folder on the way to the
// other.
bool paths_meet(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return longer.size() == shorter.size() || longer[shorter.size()] == '/';
}

// The number of workers for the run: none when everything stays on this thread.
unsigned worker_count(const UnpackOptions& options) {
  if (options.mode != UnpackMode::test && options.mode != UnpackMode::restore) return 0;
  platform::RestoreService& service = platform::restore_service();
  if (!service.concurrent()) return 0;
  unsigned threads = static_cast<unsigned>(options.threads);
  // One per core the process may run on.
  if (threads == 0) threads = service.usable_cores();
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads > static_cast<unsigned>(kMaxThreads)) threads = kMaxThreads;
  return threads <= 1 ? 0 : threads;
}

void run_job(MemberJob* job, MemberSource* source) {
  // Every allocation for one member (its buffers, its extended attributes, its path) may
  // fail on a tight memory limit: the member is then reported as not handled and the run
  // goes on with the next one, whose needs may be smaller.
  try {
    switch (job->run->options->mode) {
      case UnpackMode::test: test_member(job, source); break;
      case UnpackMode::restore: restore_member(job, source); break;
      case UnpackMode::to_output: output_member(job, source); break;
      case UnpackMode::list: break;
    }
  } catch (const std::bad_alloc&) {
    member_out_of_memory(job, "handle the member");
  }
  // A source that still holds pieces lets the reader go on.
  source->stop();
}

// How many members a packed file read at offsets is walked ahead of the oldest one not yet
// printed: the members from which the next one for a free worker is chosen.
constexpr std::size_t kLookahead = 128;

// How long a member takes to decode, in the time of copying one restored byte: every
// restored byte is copied into the window once, and a byte of a stream coded with prefix
// codes takes about 25 times as long to decode as a copy. A member whose packed bytes are
// nearly as many as its restored ones is taken to be stored in raw blocks, which are only
// copied (on one thread, the corpus's members decode within a factor of two of this).
std::uint64_t decode_cost(const MemberJob& job) {
  constexpr std::uint64_t kCodedByteCost = 25;
  const std::uint64_t restored = job.member.file_size;
  const std::uint64_t packed =
      job.member.end > job.member.data_start ? job.member.end - job.member.data_start : 0;
  if (packed * 10 >= restored * 9) return restored;
  return restored + kCodedByteCost * packed;
}

// The members under way, in member order, and the printing of the finished ones.
//
// A packed file read at offsets is walked ahead of the decoding: up to kLookahead members
// wait in member order, and whenever a worker is free the one of those that may start (no
// earlier member still to be handled has a path that meets its path) that takes the longest
// to decode (decode_cost) is handed to it, so that a long member does not start last while
// the other workers have nothing left.
// Workers are started as members are handed over and never more than there are members:
// a file of one member is handled on this thread, as with one thread. Standard input is
// passed once: its members are handed over in member order as the walk reaches them, and
// its last member stays on this thread while no worker has started.
class JobQueue {
 public:
  JobQueue(UnpackRun* run, unsigned workers)
      : run_(run), progress_(run), decoding_places_(workers) {
    // One worker is no better than this thread.
    if (workers >= 2) {
      // A restored file's commit waits for the disk: while it does, another worker
      // decodes in its place.
      unsigned most = workers;
      if (run->options->mode == UnpackMode::restore) {
        most = std::min<unsigned>(2 * workers, static_cast<unsigned>(kMaxThreads));
      }
      try {
        pool_ = std::make_unique<WorkerPool>(most);
        platform::restore_service().prepare_workers();
      } catch (const std::bad_alloc&) {
      }
    }
  }
  ~JobQueue() { finish_all(); }

  bool on_workers() const { return pool_ != nullptr; }

  // A member for the workers, or for this thread when it turns out to be alone.
  void take(std::unique_ptr<MemberJob> job) {
    if (run_->packed->streamed()) {
      if (job->member.end_unknown && pool_->workers() == 0) return run_alone(std::move(job));
      return run_streamed(std::move(job));
    }
    // A member read at offsets can be read again, and so tried again alone.
    job->beside_others = true;
    jobs_.push_back(std::move(job));
    if (jobs_.size() < kLookahead) return;
    while (jobs_.size() >= kLookahead) wait_for_head();
  }

  // A member handled here and now, from a source of its own.
  void run_alone(std::unique_ptr<MemberJob> job) {
    std::unique_ptr<MemberSource> source;
    if (run_->packed->streamed()) {
      source = std::make_unique<StreamSource>(run_->packed, job->member, job->member.data_start);
    } else {
      source = std::make_unique<OffsetSource>(*run_->packed, job->member, job->member.data_start);
    }
    run_here(std::move(job), source.get());
  }

  // A member handled here and now.
  void run_here(std::unique_ptr<MemberJob> job, MemberSource* source) {
    finish_all();
    job->progress = &progress_;
    if (source != nullptr) run_job(job.get(), source);
    progress_.clear();
    print_job(run_, job.get());
  }
  void print_here(MemberJob* job) {
    finish_all();
    print_job(run_, job);
  }

  // The walk has handed over its last member.
  void end_of_walk() { walk_over_ = true; }

  void finish_all() {
    // The only member of the file: no worker for it.
    if (jobs_.size() == 1 && !jobs_.front()->handed && pool_->workers() == 0) {
      std::unique_ptr<MemberJob> job = std::move(jobs_.front());
      jobs_.pop_front();
      job->beside_others = false;
      return run_alone(std::move(job));
    }
    while (!jobs_.empty()) wait_for_head();
  }

 private:
  // A member of standard input handed to a worker; this thread pumps its pieces.
  void run_streamed(std::unique_ptr<MemberJob> job) {
    // Never two members at once whose paths meet, and never more than a few under way.
    if (!job->path.empty()) {
      for (;;) {
        bool meets = false;
        for (const auto& other : jobs_) {
          if (!other->finished && paths_meet(other->path, job->path)) meets = true;
        }
        if (!meets) break;
        wait_for_head();
      }
    }
    while (jobs_.size() >= 2 * decoding_places_) wait_for_head();

    MemberJob* raw = job.get();
    auto channel = std::make_shared<PieceChannel>();
    raw->handed = true;
    ++handed_;
    if (!pool_->run([raw, channel] {
          run_job(raw, channel.get());
          raw->finished = true;
        })) {
      // No worker could be started: the member is handled here.
      --handed_;
      raw->handed = false;
      return run_alone(std::move(job));
    }
    jobs_.push_back(std::move(job));
    StreamSource source(run_->packed, raw->member, raw->member.data_start);
    pump_member(&source, channel.get());
    print_finished();
  }

  // Whether the member at index may start: no earlier member still to be handled has a
  // path that meets its path.
  bool may_start(std::size_t index) const {
    const MemberJob& job = *jobs_[index];
    if (job.path.empty()) return true;
    for (std::size_t i = 0; i < index; ++i) {
      if (!jobs_[i]->finished && paths_meet(jobs_[i]->path, job.path)) return false;
    }
    return true;
  }

  // Members of a file read at offsets handed to the free workers, the longest to decode
  // first.
  void hand_over() {
    while (handed_ - decoded_.load() < decoding_places_) {
      MemberJob* best = nullptr;
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        MemberJob* job = jobs_[i].get();
        if (job->handed || !may_start(i)) continue;
        if (best == nullptr || decode_cost(*job) > decode_cost(*best)) best = job;
      }
      if (best == nullptr) break;
      PackedInput* input = run_->packed;
      best->handed = true;
      ++handed_;
      WorkerPool* pool = pool_.get();
      best->on_decoded = [this, pool] {
        decoded_.fetch_add(1);
        pool->wake();
      };
      const auto decode = [best, input] {
        OffsetSource source(*input, best->member, best->member.data_start);
        run_job(best, &source);
        decoding_over(best);
        best->finished = true;
      };
      if (!pool_->run(decode)) {
        // No worker could be started: the member is handled here, alone.
        best->beside_others = false;
        decode();
      }
    }
    // Once the walk is over and every member has been handed over, no job follows: each
    // worker ends as soon as it has nothing left, while the last members are still decoded,
    // instead of all of them being woken and ended at the end of the run.
    if (walk_over_) {
      bool all_handed = true;
      for (const auto& job : jobs_) all_handed = all_handed && job->handed;
      if (all_handed) pool_->close();
    }
  }

  void print_finished() {
    while (!jobs_.empty() && jobs_.front()->finished) {
      MemberJob* head = jobs_.front().get();
      if (head->try_alone) try_alone(head);
      progress_.clear();
      print_job(run_, head);
      jobs_.pop_front();
    }
  }

  // The disk was full while the member was written beside others: once nothing else is
  // under way, it is restored again here, alone, as on one thread.
  void try_alone(MemberJob* head) {
    for (const auto& other : jobs_) {
      while (other->handed && !other->finished) {
        pool_->wait_until([&other] { return other->finished.load(); }, kPrintWait);
      }
    }
    head->try_alone = false;
    head->beside_others = false;
    head->status = kUnpackOk;
    head->log.lines.clear();
    head->restored = 0;
    head->progress = &progress_;
    OffsetSource source(*run_->packed, head->member, head->member.data_start);
    run_job(head, &source);
    head->progress = nullptr;
  }

  void wait_for_head() {
    hand_over();
    MemberJob* head = jobs_.front().get();
    while (!head->finished) {
      progress_.show(*head);
      const std::uint64_t seen = decoded_.load();
      pool_->wait_until(
          [this, head, seen] { return head->finished.load() || decoded_.load() != seen; },
          kPrintWait);
      hand_over();
    }
    print_finished();
  }

  UnpackRun* run_;
  Progress progress_;
  std::deque<std::unique_ptr<MemberJob>> jobs_;
  std::uint64_t handed_ = 0;                // members handed to workers so far
  const unsigned decoding_places_;          // members decoded at once
  bool walk_over_ = false;                  // no member follows those taken
  std::atomic<std::uint64_t> decoded_{0};   // of those handed, the ones decoded
  std::unique_ptr<WorkerPool> pool_;        // last: its end waits for the workers
};

bool visit_member(UnpackRun* run, JobQueue* queue, const MemberView& member) {
  run->last_member = printable_name(member.name);
  if (!selected(run, member)) return true;
  ++run->handled;
  auto job = std::make_unique<MemberJob>();
  job->run = run;
  job->member = member;
  job->name = run->last_member;
  const UnpackMode mode = run->options->mode;
  if (mode == UnpackMode::list) {
    try {
      list_member(run, job.get());
    } catch (const std::bad_alloc&) {
      member_out_of_memory(job.get(), "handle the member");
    }
    queue->print_here(job.get());
    return true;
  }
  if (mode == UnpackMode::restore && stored_name_to_path(member.name, &job->path) != PathRefusal::none) {
    job->path.clear();
  }
  if (queue->on_workers()) {
    queue->take(std::move(job));
    return true;
  }
  queue->run_alone(std::move(job));
  // Standard output that takes no more bytes ends the run.
  return !run->output_failed;
}

// The damage that ended a walk, named after the last sound member so that the reader knows
// where it lies. Returns false when not even the first member could be read.
bool report_damage(UnpackRun* run, WalkError error, const pack::archive::WalkReport& walk) {
  // A member whose streams the file's end cuts is named on its own.
  if (walk.member_name[0] != '\0') {
    report(run, printable_name(walk.member_name),
           "truncated: the packed file ends inside the member");
  }
  char where[96];
  std::snprintf(where, sizeof where, " (at offset %" PRIu32 "): ", walk.offset);
  const std::string after = walk.members == 0 ? std::string(" before the first member")
                                              : " after " + run->last_member;
  std::string problem = walk.problem;
  if (error == WalkError::read_error && run->packed->went_back) {
    problem = "standard input cannot be read backwards";
  } else if (error == WalkError::read_error) {
    problem += std::string(": ") + platform::describe(run->packed->last_status);
  }
  report(run, run->packed_name, pack::archive::describe(error) + after + where + problem);
  if (walk.members == 0) return false;
  run_failed(run, kUnpackMemberFailed);
  return true;
}

}  // namespace

int run_unpack(const UnpackOptions& options, std::FILE* out, std::FILE* err) {
  assert(out != nullptr && err != nullptr);
  platform::RestoreService& service = platform::restore_service();
  UnpackRun run;
  run.options = &options;
  run.out = out;
  run.err = err;
  run.member_found.assign(options.members.size(), false);
  run.packed_name = options.packed_file == kStandardInputName
                        ? std::string("standard input")
                        : printable_name(options.packed_file.c_str());

  // Restored bytes are binary: never onto a terminal unless the user says so.
  if (options.mode == UnpackMode::to_output && !options.force &&
      service.standard_output_is_terminal()) {
    std::fputs("unpack: standard output is a terminal: the restored bytes are not written to "
               "it (redirect them, or use -f to write them all the same)\n",
               err);
    return kUnpackUnusable;
  }

  PackedInput packed;
  run.packed = &packed;
  platform::RestoreStatus status = packed.open(options.packed_file);
  if (!status.ok()) {
    report(&run, run.packed_name, std::string("cannot open: ") + platform::describe(status));
    return kUnpackUnusable;
  }
  if (options.mode == UnpackMode::restore) {
    status = service.open_target(options.target.c_str());
    if (!status.ok()) {
      report(&run, printable_name(options.target.c_str()),
             std::string("cannot open the target folder: ") + platform::describe(status));
      return kUnpackUnusable;
    }
  }
  if (options.mode == UnpackMode::list) list_header(&run);

  pack::archive::WalkReport walk;
  WalkError error = WalkError::none;
  {
    JobQueue queue(&run, worker_count(options));
    error = pack::archive::walk_members(
        packed.size(), packed,
        [&run, &queue](const MemberView& member) { return visit_member(&run, &queue, member); },
        &walk);
    queue.end_of_walk();
    queue.finish_all();
  }

  if (options.mode == UnpackMode::list) list_footer(&run);
  packed.close();
  if (options.mode == UnpackMode::restore) service.close_target();

  switch (error) {
    case WalkError::none:
      break;
    case WalkError::stopped:
      // Only standard output that takes no more stops a walk.
      return kUnpackUnusable;
    case WalkError::not_packed:
    case WalkError::incompatible_version:
      report(&run, run.packed_name, pack::archive::describe(error));
      return kUnpackUnusable;
    case WalkError::read_error:
    case WalkError::damaged:
      if (!report_damage(&run, error, walk)) return kUnpackUnusable;
      break;
  }
  for (std::size_t i = 0; i < options.members.size(); ++i) {
    if (!run.member_found[i]) {
      report(&run, printable_name(options.members[i].c_str()), "no such member");
      run_failed(&run, kUnpackMemberFailed);
    }
  }
  return run.status;
}

int unpack_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  UnpackOptions options;
  std::string error;
  if (!parse_unpack_options(argc, argv, &options, &error)) {
    std::fprintf(err, "unpack: %s\nTry 'unpack --help' for more information.\n", error.c_str());
    return kUnpackUnusable;
  }
  if (options.help) {
    std::fputs(unpack_usage(), out);
    return kUnpackOk;
  }
  if (options.version) {
    std::fputs(unpack_version(), out);
    return kUnpackOk;
  }
  // The members' own allocations are handled member by member; one that fails outside
  // them (the run's few strings) ends the run without a crash.
  try {
    return run_unpack(options, out, err);
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "unpack: %s: not enough memory\n",
                 printable_name(options.packed_file.c_str()).c_str());
    return kUnpackUnusable;
  }
}

}  // namespace unpack
