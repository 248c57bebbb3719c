// List files (/L): loading the list, taking its lines apart and checking each line's source.
// The loop over the lines is the run driver's (source_loop.h).
#pragma once

namespace pack::cli {

// Reads the open list file (packer.source_file) whole, whatever its size, and sets
// packer.list_position to 0. False when it could not be loaded (message shown, status 4).
// An empty list is loaded as a single blank after message 10004 (status 2).
bool load_list_file();

// True once packer.list_position is no longer below the list's length - 1.
bool list_finished();

// Fills packer.line from the line at packer.list_position and advances to the next line;
// *comment is set for a comment line (and when nothing is left). Errors are shown here.
void next_list_line(bool* comment);

// Echoes "+ " and the line's source, checks and opens it into packer.source_file, and
// applies the line's options. source_path: a 260-byte buffer.
void process_list_line(char* source_path);

// Frees the loaded list; nothing when none is loaded.
void release_list();

}  // namespace pack::cli
