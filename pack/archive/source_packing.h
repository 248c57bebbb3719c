// Packing source files: classifying the paths, enumerating the sources, opening and
// finishing the packed files, and the list loop.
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
// which makes several failures status 2 instead of 4. True when run_status is 0 afterwards.
bool classify_path(char* path, int side, bool in_list);

// The main loop of a run: every match of source_pattern (or the /R argument) through
// process_source, then the finishing of a shared destination. destination_path is empty
// when no destination was given.
void enumerate_sources(const char* source_pattern, const char* destination_path);

// One source file, the list file (/L) or the /A or /R source.
void process_source(const char* source_path, const char* destination_path,
                    std::uint32_t member_start);

// Opens out as the destination (created or replaced; for /A and /R opened for reading and
// writing, and its trailer read into packer.member_count).
void open_destination(const char* source_path, const char* out);

}  // namespace pack::archive
