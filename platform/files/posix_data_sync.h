// Syncing a replacement's data to the disk while it is still being written.
//
// A replacement is made durable at its commit, and a sync there waits for everything the
// disk has not taken yet: with the whole packed file in the disk's cache, that is the
// largest single wait of a run. DataSync hands the data to the disk as it grows instead: the
// file service asks for a sync every few megabytes written (and starts the writeback of each
// megabyte in between), and each sync runs on a thread of its own while the writer carries
// on, so that the commit's own sync finds little left to do. A sync asked for while the last
// one still runs is left out; the next request after it starts one.
#pragma once

#include <atomic>
#include <thread>

namespace platform {

class DataSync {
 public:
  DataSync() = default;
  ~DataSync() { finish(); }
  DataSync(const DataSync&) = delete;
  DataSync& operator=(const DataSync&) = delete;

  // Starts a sync of fd's data unless one is still running. fd must stay open until finish.
  // Where no thread can be had the data waits for the commit's sync.
  void start(int fd);

  // Waits for the sync in progress. Returns the errno of the first sync that failed, 0 when
  // none did: a failed sync reports its error only once, so the commit must hear it here.
  int finish();

 private:
  std::thread thread_;
  std::atomic<bool> running_{false};
  int error_ = 0;  // written by the sync's thread, read after it is joined
};

}  // namespace platform
