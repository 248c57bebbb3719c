// The loops of a run: over the sources a pattern names, and over the lines of a list file.
#pragma once

namespace pack::cli {

// The main loop of a run: every match of source_pattern (or the /R argument) through the
// source steps of pack/archive (a list file through the list loop), then the finishing of a
// shared destination. destination_path is empty when no destination was given.
void enumerate_sources(const char* source_pattern, const char* destination_path);

}  // namespace pack::cli
