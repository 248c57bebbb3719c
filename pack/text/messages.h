// Messages and console output of the packer.
//
// Everything pack tells its user, apart from three plain console echoes, is a numbered
// message from the catalogue that the program carries: one 16-bit number space in which
// 1 to 10000 are the host's error codes with their system texts (component SYS) and
// 10001 to 10021 are the packer's own messages (component PAK, number - 10000). A message
// is shown where its failure is found; show_message also records the run's exit status
// (run_status, pack/state/packer_state.h), and callers test run_status instead of passing
// results up.
#pragma once

#include <cstdint>

#include "pack/archive/state/packer_state.h"

namespace pack::text {

// Message numbers that the packer passes as fixed values.
inline constexpr std::uint16_t kMsgFilesPacked = 10001;       // "%1 file(s) packed."
inline constexpr std::uint16_t kMsgUsage = 10002;
inline constexpr std::uint16_t kMsgListError = 10003;         // "+ Error in list file %1 on line %2:"
inline constexpr std::uint16_t kMsgListEmpty = 10004;
inline constexpr std::uint16_t kMsgNotPacked = 10005;
inline constexpr std::uint16_t kMsgSourceIncompatible = 10006;
inline constexpr std::uint16_t kMsgDestinationIncompatible = 10007;
inline constexpr std::uint16_t kMsgMoreThanOneMember = 10008;
inline constexpr std::uint16_t kMsgDestinationDeleted = 10009;
inline constexpr std::uint16_t kMsgRemoveNotFound = 10010;
inline constexpr std::uint16_t kMsgRemoveOnlyMember = 10011;
inline constexpr std::uint16_t kMsgHeaderLength = 10012;
inline constexpr std::uint16_t kMsgHeaderSyntax = 10013;
inline constexpr std::uint16_t kMsgDateSyntax = 10014;
inline constexpr std::uint16_t kMsgDateMonth = 10015;
inline constexpr std::uint16_t kMsgDateDay = 10016;
inline constexpr std::uint16_t kMsgDateYear = 10017;
inline constexpr std::uint16_t kMsgTimeSyntax = 10018;
inline constexpr std::uint16_t kMsgTimeHour = 10019;
inline constexpr std::uint16_t kMsgTimeMinute = 10020;
inline constexpr std::uint16_t kMsgTooLarge = 10021;            // beyond the 32-bit format
inline constexpr std::uint16_t kSysFileNotFound = 2;
inline constexpr std::uint16_t kSysPathNotFound = 3;
inline constexpr std::uint16_t kSysInvalidDrive = 15;
inline constexpr std::uint16_t kSysSyntax = 1003;              // "The syntax of the command is incorrect."
inline constexpr std::uint16_t kSysCopyOntoItself = 1078;
inline constexpr std::uint16_t kSysPathTooLong = 1694;

// Sets run_status to status (unless it is 3), then shows the message: 10001 on standard
// output, every other number on standard error. insert is %1 when insert_count is 1.
// Returns 0 when the message was shown, else the message service's failure code.
std::uint16_t show_message(std::uint16_t number, RunStatus status,
                           std::uint16_t insert_count = 0, const char* insert = nullptr);

// Shows packer message number - 10000 (only 10003 is passed) with %1 = list_file_name and
// %2 = line_number in decimal; leaves run_status alone.
std::uint16_t show_list_error(std::uint16_t number, const char* list_file_name,
                              std::uint32_t line_number);

// show_message(10002, 4): the usage text.
void show_usage();

// Writes the NUL-terminated text to standard output in one write; returns the host's code.
std::uint16_t write_console_text(const char* text);

// The echo of a name (a source's path, a list line): prefix, the name, CR LF, to standard
// output in one write. When standard output is a terminal, the name's control characters
// are shown as "?" (mask_control_characters, text_helpers.h), so that a file's name cannot
// give the terminal commands; to a pipe or a file the name goes as it is. The inserts of
// show_message and show_list_error are shown the same way on a terminal.
std::uint16_t echo_name(const char* prefix, const char* name);

// The keyboard-interrupt handler: writes "^C" CR LF and sets run_status to 3.
// Async-signal-safe.
void on_interrupt();

// Frees the retrieval buffer through the host that allocated it; the entry calls it as its
// last step, while that host is still installed. The next message allocates a new one.
void release_message_buffer();

// Puts the message layer back to its start (run_status 0, retrieval buffer released), so
// that tests can run the packer several times in one process.
void reset_messages();

}  // namespace pack::text
