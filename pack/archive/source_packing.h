// Packing source files: classifying the paths, opening a source and its destination,
// packing it, and chaining and finishing a shared destination. The loops over the sources
// and over the lines of a list file are the run driver's (pack/cli/source_loop.h), which
// calls these steps in order.
#pragma once

#include <cstdint>

namespace pack::archive {

// side 0: the source path, side 1: the destination path.
inline constexpr int kSourceSide = 0;
inline constexpr int kDestinationSide = 1;

// Stores the path's length and the offset of its name part (after the last "\", else after
// the first ":", else 0) into packer.run.source_* (side 0) or dest_* (side 1).
void split_path(const char* path, int side);

// Checks a path and classifies it: may set packer.multi_source or dest_is_directory and
// append "*", "\*" or "\" to path (a 260-byte buffer). in_list: a list line is checked,
// which makes several failures status 2 instead of 4. An empty path names nothing: as a
// source it is missing (2, status 1), as a destination its path is (3, status 4). True when
// run_status is 0 afterwards.
bool classify_path(char* path, int side, bool in_list);

// Opens out as the destination: for packing, the packed file there (if any) locked and a
// replacement begun for it (replacement.h), or 82 when this run has put a packed file in
// place under that name already; for /A and /R opened for reading and writing, and its
// trailer read into packer.member_count. A shared destination is noted in packer.shared.
void open_destination(const char* source_path, const char* out);

// After a packed file of one source was put in place: no later source of the run may
// replace it.
void record_committed_destination();

// Before the first source of a run: no status seen yet, no shared destination.
void start_sources();
// packer.worst_status := run_status, when that is higher.
void raise_worst_status();

// One source, in three steps (process_source does all three for every source but a list
// file, whose lines the run driver packs between the first and the last step):
//
// begin_source saves the /H: value, composes the stored name (not for a list file), opens
// the source (not with /R), derives the packed file's name into out (260 bytes), and, when
// the destination has to be opened for this source, opens it and with /A prepares the add
// or with /R does the whole removal. Returns true when it opened the destination for a list
// file, which the caller then loads.
bool begin_source(const char* source_path, const char* destination_path,
                  std::uint32_t* member_start, char* out);
// Packs the source's member into out at member_start and chains it into a shared
// destination (nothing for a list file, /R, a copied /A file, or after a failure).
void pack_source(const char* source_path, const char* out, std::uint32_t member_start);
// Gives header_name back its /H: value and closes the source.
void end_source();
void process_source(const char* source_path, const char* destination_path,
                    std::uint32_t member_start);

// Closes the current source (or list file), if open.
void close_source();

// The position at which the next member of the open destination begins (0 when none is
// open); the destination is moved there.
std::uint32_t next_member_start();

// After a member written into a shared destination: remembers it, and links it to the
// offset where the next member would begin.
void chain_member(std::uint32_t member_start);

// After the last source: finishes a shared destination that this run opened (after /A, as
// adding does; otherwise the chain ends at the last member written, the trailer follows it,
// and the file is put in place with attributes 0, unless it holds no member); deletes any
// replacement that is left open.
void finish_destination();

}  // namespace pack::archive
