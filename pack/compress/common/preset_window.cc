// The preset text of the primed window: 4026 bytes of typical content that every compressed
// stream may match from its first byte on.
//
// The text is laid out in regions, each of a fixed offset and length: run-time and system
// messages, line-drawing pieces, a byte ramp, words of program texts, zeros, the letter rows
// of a keyboard, command, configuration and program words, vendor and device names, and a
// few bytes typical of program code. Offsets and lengths are part of the stream format, and
// so is every byte: a reader that primes its window differently restores wrong bytes. The
// table is assembled at compile time from the region definitions below, and static checks
// hold every region to its offset and length and the whole to exactly 4026 bytes.
#include "pack/compress/common/preset_window.h"

namespace pack::compress {

namespace {

// Offset 0, 961 bytes: run-time error and system messages, ending in a legal-notice banner.
constexpr char RUN_TIME_MESSAGES[] =
    "Stack overflow\r\n"
    "Integer divide by zero\r\n"
    "Null pointer assignment\r\n"
    "Floating point error: overflow\r\n"
    "Not enough memory to run this program\r\n"
    "Invalid drive or path given\r\n"
    "File not found\r\n"
    "Path not found\r\n"
    "Access denied\r\n"
    "Too many open files\r\n"
    "Insufficient disk space\r\n"
    "General failure reading drive A\r\n"
    "Sector not found\r\n"
    "Data error on drive C\r\n"
    "Abort, Retry, Fail?\r\n"
    "Write protect error writing drive B\r\n"
    "Bad command or file name\r\n"
    "Invalid parameter\r\n"
    "Required parameter missing\r\n"
    "Program too big to fit in memory\r\n"
    "Memory allocation error\r\n"
    "Cannot load command interpreter, system halted\r\n"
    "Run-time error at address \r\n"
    "Illegal function call\r\n"
    "Subscript out of range\r\n"
    "Input past end of file\r\n"
    "Device I/O error\r\n"
    "Disk not ready\r\n"
    "The system cannot find the file specified.\r\n"
    "The parameter is incorrect.\r\n"
    "The file is in use by another process.\r\n"
    "Abnormal program termination\r\n"
    "Copyright (C) Kurv Labs. All rights reserved. Licensed Material - Property of Tessaline "
    "Software and Marrow Data.\r\n";

// Offset 961, 491 bytes: pieces of boxes and rules in the line-drawing characters of the
// console code page.
struct ByteRun {
  std::uint16_t count;
  std::uint8_t value;
};

constexpr ByteRun LINE_DRAWING_RUNS[] = {
    // count, value
    {1, 0xC0},  {27, 0xC4}, {1, 0xD9},  {1, 0xC3},  {21, 0xC4}, {1, 0xB4},  {1, 0xDA},
    {22, 0xC4}, {1, 0xBF},  {1, 0xC8},  {17, 0xCD}, {1, 0xBC},  {1, 0xC9},  {21, 0xCD},
    {1, 0xBB},  {1, 0xCC},  {22, 0xCD}, {1, 0xB9},  {1, 0x2B},  {17, 0x2D}, {1, 0x2B},
    {23, 0x2A}, {24, 0x3D}, {19, 0x2F}, {23, 0x23}, {24, 0x24}, {19, 0x40}, {22, 0x20},
    {1, 0x3B},  {24, 0x3F}, {19, 0x2B}, {1, 0xD4},  {21, 0xCD}, {1, 0xBE},  {1, 0xC6},
    {22, 0xCD}, {1, 0xB5},  {1, 0xD5},  {17, 0xCD}, {1, 0xB8},  {1, 0xD3},  {21, 0xC4},
    {1, 0xBD},  {1, 0xC7},  {22, 0xC4}, {1, 0xB6},  {1, 0xD6},  {17, 0xC4}, {1, 0xB7},
};

// Offset 1452, 220 bytes: a ramp of byte values, without the backslash and with one 0x00.
struct ByteRange {
  std::uint8_t first;
  std::uint8_t last;
};

constexpr ByteRange BYTE_RAMP[] = {
    // first, last
    {0x23, 0x5B},
    {0x5D, 0x64},
    {0x00, 0x00},
    {0x65, 0xFE},
};

// Offset 1672, 540 bytes: words of program texts and messages, most of them capitalised,
// in lower case and in upper case.
constexpr char PROGRAM_WORDS[] =
    "Kurv kurv KURV Kurv 1.0 kurv 1.0 KURV 1.0 Kurv 2.0 kurv 2.0 KURV 2.0 Memory memory MEMORY "
    "Directory directory DIRECTORY Prompt prompt PROMPT File file FILE Manager manager MANAGER "
    "Folder folder FOLDER Insert insert INSERT Overwrite overwrite OVERWRITE Undo undo UNDO "
    "Invalid invalid INVALID Not Found not found NOT FOUND Retry retry RETRY Diskette diskette "
    "DISKETTE Hard Disk hard disk HARD DISK Queue queue QUEUE Unnamed Pipes unnamed pipes "
    "UNNAMED PIPES Screen Save screen save SCREEN SAVE Drive drive DRIVE Window window WINDOW "
    "Edit edit";

// Offset 2244, 66 bytes: the letter rows of a US keyboard, shifted and unshifted.
constexpr std::uint8_t KEYBOARD_ROWS[] = {
    0x51, 0x57, 0x45, 0x52, 0x54, 0x59, 0x55, 0x49, 0x4F, 0x50, 0x7B, 0x7D, 0x7C, 0x41,
    0x53, 0x44, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4C, 0x3A, 0x5A, 0x58, 0x43, 0x56, 0x42,
    0x4E, 0x4D, 0x3C, 0x3E, 0x3F, 0x71, 0x77, 0x65, 0x72, 0x74, 0x79, 0x75, 0x69, 0x6F,
    0x70, 0x5B, 0x5D, 0x07, 0x73, 0x64, 0x66, 0x67, 0x68, 0x6A, 0x6B, 0x6C, 0x3B, 0x27,
    0x7A, 0x78, 0x63, 0x76, 0x62, 0x6E, 0x6D, 0x2C, 0x2E, 0x00,
};

// Offset 2310, 1386 bytes: a legal-notice line, command and configuration words, program
// keywords and library calls, library file names, comment markers and punctuation runs.
constexpr char PROGRAM_TEXT[] =
    "/* Copyright (C) Kurv Labs. All rights reserved. */\r\n"
    "DEVICE=C:\\KURV\\SYSTEM\\ BUFFERS=20 FILES=40 SHELL= LIBPATH=.;C:\\KURV\\DLL; SET PATH=C:\\KURV;"
    " PROMPT $P$G\r\n"
    "REM ECHO OFF CALL GOTO IF EXIST NOT ERRORLEVEL PAUSE COPY DEL DIR MD CD RD START DETACH\r\n"
    "[Settings] Include= Source= Target= Default=\r\n"
    "#include <stdio.h> #include <stdlib.h> #include <string.h> #define #ifdef #endif\r\n"
    "int main(int argc, char *argv[]) { return 0; } void char short long unsigned signed "
    "static extern struct union typedef const volatile switch case default break continue "
    "while for do else sizeof\r\n"
    "BEGIN END PROCEDURE FUNCTION PROGRAM VAR TYPE RECORD ARRAY OF INTEGER BOOLEAN THEN DO "
    "UNTIL REPEAT\r\n"
    "printf( sprintf( fprintf( scanf( malloc( calloc( realloc( free( strcpy( strcat( strlen( "
    "strcmp( memcpy( memset( fopen( fclose( fread( fwrite( fseek( exit( getenv(\r\n"
    "strncpy( strchr( strrchr( atoi( atol( toupper( tolower( isdigit( isalpha( puts( fgets( "
    "fputs( \r\n"
    "KURVCALL.DLL KURVMSG.DLL KURVNLS.DLL KURVWIN.DLL KURVRTL.LIB KURVAPI.LIB\r\n"
    "// ;; -- (* *) ' ::\r\n"
    "                                                                \r\n"
    "                                            \r\n"
    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\r\n"
    "::::::::::::::::::::::::::::::::::::::::::::::::\r\n"
    "................................................\r\n"
    "================================================\r\n"
    "************************************************\r\n";

// Offset 3696, 264 bytes: vendor, processor, module, request and device names.
constexpr char SYSTEM_NAMES[] =
    "Kurv Labs Tessaline Software Marrow Data Quenlo STACK PATCH AREA K16 K32 K32SX processor "
    "This program cannot be run in this mode.\r\n"
    "MODULE IMPORT EXPORT OPEN CLOSE READ WRITE IOCTL INIT MEDIA CHECK BUILD BPB lpt1: lpt2: "
    "com1: com2: nul: LPT1: LPT2: COM1: COM2: NUL:";

// Offset 3985, 24 bytes: small values and the entry and exit of a typical procedure.
constexpr std::uint8_t CODE_BYTES[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x55, 0x89, 0xE5, 0x31, 0xC0,
    0x50, 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x20, 0x8B, 0xE5, 0x5D, 0xCA, 0x0C,
};

// The regions in order, by offset and length.
struct Region {
  std::uint16_t offset;
  std::uint16_t length;
};

constexpr Region REGIONS[] = {
    // offset, length
    {0, 961},     // run-time messages
    {961, 491},   // line drawing
    {1452, 220},  // byte ramp
    {1672, 540},  // program words
    {2212, 32},   // 0x00
    {2244, 66},   // keyboard rows
    {2310, 1386}, // program text
    {3696, 264},  // system names
    {3960, 25},   // 0xFF
    {3985, 24},   // code bytes
    {4009, 17},   // 0x00
};

// The regions follow each other without gaps and fill the preset exactly.
constexpr bool regions_fill_preset() {
  std::size_t at = 0;
  for (const Region& region : REGIONS) {
    if (region.offset != at) return false;
    at += region.length;
  }
  return at == kPresetSize;
}
static_assert(regions_fill_preset());

template <std::size_t N>
constexpr std::size_t run_total(const ByteRun (&runs)[N]) {
  std::size_t total = 0;
  for (const ByteRun& run : runs) total += run.count;
  return total;
}

template <std::size_t N>
constexpr std::size_t range_total(const ByteRange (&ranges)[N]) {
  std::size_t total = 0;
  for (const ByteRange& range : ranges) total += range.last - range.first + 1u;
  return total;
}

static_assert(sizeof RUN_TIME_MESSAGES - 1 == REGIONS[0].length);
static_assert(run_total(LINE_DRAWING_RUNS) == REGIONS[1].length);
static_assert(range_total(BYTE_RAMP) == REGIONS[2].length);
static_assert(sizeof PROGRAM_WORDS - 1 == REGIONS[3].length);
static_assert(sizeof KEYBOARD_ROWS == REGIONS[5].length);
static_assert(sizeof PROGRAM_TEXT - 1 == REGIONS[6].length);
static_assert(sizeof SYSTEM_NAMES - 1 == REGIONS[7].length);
static_assert(sizeof CODE_BYTES == REGIONS[9].length);

using Preset = std::array<std::uint8_t, kPresetSize>;

// Writes the characters of a text (without its terminating NUL) at region r.
template <std::size_t N>
constexpr void put_text(Preset& p, int r, const char (&text)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    p[REGIONS[r].offset + i] = static_cast<std::uint8_t>(text[i]);
  }
}

template <std::size_t N>
constexpr void put_bytes(Preset& p, int r, const std::uint8_t (&bytes)[N]) {
  for (std::size_t i = 0; i < N; ++i) p[REGIONS[r].offset + i] = bytes[i];
}

constexpr void put_fill(Preset& p, int r, std::uint8_t value) {
  for (std::size_t i = 0; i < REGIONS[r].length; ++i) p[REGIONS[r].offset + i] = value;
}

constexpr Preset make_preset() {
  Preset p{};
  put_text(p, 0, RUN_TIME_MESSAGES);
  std::size_t at = REGIONS[1].offset;
  for (const ByteRun& run : LINE_DRAWING_RUNS) {
    for (std::size_t i = 0; i < run.count; ++i) p[at++] = run.value;
  }
  at = REGIONS[2].offset;
  for (const ByteRange& range : BYTE_RAMP) {
    for (unsigned v = range.first; v <= range.last; ++v) p[at++] = static_cast<std::uint8_t>(v);
  }
  put_text(p, 3, PROGRAM_WORDS);
  put_fill(p, 4, 0x00);
  put_bytes(p, 5, KEYBOARD_ROWS);
  put_text(p, 6, PROGRAM_TEXT);
  put_text(p, 7, SYSTEM_NAMES);
  put_fill(p, 8, 0xFF);
  put_bytes(p, 9, CODE_BYTES);
  put_fill(p, 10, 0x00);
  return p;
}

}  // namespace

constexpr std::array<std::uint8_t, kPresetSize> PRESET_TEXT = make_preset();

}  // namespace pack::compress
