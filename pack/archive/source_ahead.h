// Sources read ahead: in a run that packs several sources, the next sources are read into
// streams that worker threads code while the members before them are written, so that a
// folder of files uses every core. What a run shows and writes stays exactly what it is
// with one thread.
//
// Reading ahead only ever saves work: a source is read ahead when its turn is near, and at
// its turn it is opened and queried as always; the member uses the bytes read ahead only
// when the source is still the file that was read (the same path, the same size, dates,
// attributes and extended-attribute size). Everything else (a source that could not be
// opened or read ahead, that grew or changed since, that is larger than a stream read ahead
// may be, or for which no memory was left) is packed at its turn as it always is, with the
// messages it always gives.
#pragma once

#include <cstdint>

#include "pack/compress/encode/stream_ahead.h"
#include "platform/common/packer_host.h"

namespace pack::archive {

// How many threads pack sources side by side (main sets it from PACK_THREADS before the
// run): 1 packs one source at a time on the calling thread, as always; 0 one per core.
void set_packing_threads(unsigned threads);

// Whether this run reads sources ahead: more than one thread, and a run that packs several
// sources (into one packed file, one packed file per source, a list).
bool sources_ahead_wanted();

enum class AheadResult : std::uint8_t {
  prepared,      // read and handed to the workers
  not_prepared,  // it is packed at its turn as always
  no_room,       // the budget is used up: ask again after an earlier source's turn
};

// Reads the source at path ahead of its turn, as the source with place `key` in the run
// (keys grow with the turns). Opens, queries, reads and closes it; shows nothing. The first
// call of a run starts the workers; without them nothing is read ahead.
AheadResult prepare_source(std::uint64_t key, const char* path);

// The source with place key has its turn now: what was read ahead for sources before it is
// given back.
void begin_source_turn(std::uint64_t key);

// For the member of the source whose turn it is, open as path with info as it was queried
// now: its stream read ahead, or nullptr when it has none or the file is not the one that
// was read. The caller writes it (write_prepared_stream) and gives it back.
compress::AheadStream* take_prepared_stream(const char* path, const platform::FileInfo& info);
// Writes the stream as compression_open, compression_feed and compression_close would
// have written those bytes: 0 or the first write error.
platform::HostCode write_prepared_stream(compress::AheadStream* stream,
                                         const compress::WriteCallback& write);
void release_prepared_stream(compress::AheadStream* stream);

// After the run's last source: gives back everything read ahead and stops the workers.
void stop_sources_ahead();

}  // namespace pack::archive
