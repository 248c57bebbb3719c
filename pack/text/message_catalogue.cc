// The catalogue of every message pack can show, and the service that turns an entry into
// its display form.
//
// One row per message: component, number within the component, type, text. The packer
// names a message by one 16-bit number (1 to 10000 system, above 10000 packer number plus
// 10000); show_message maps that number onto a component and a row here. Continuation lines
// of system texts start at the left margin; those of packer messages 5 and 7 start with
// nine blanks, so that they line up under the text after the nine-character identifier.
// The usage text is far longer than the first retrieval buffer of 256 bytes: the caller
// grows its buffer and retrieves again until the text fits.
#include "pack/text/message_catalogue.h"

#include <cassert>
#include <cstring>

namespace pack::text {

namespace {

#define CRLF "\r\n"

constexpr const char* kUsageText =
    "PACK [d:][path]source_filename" CRLF
    "      [d:][path][packed_filename]" CRLF
    "       [/H:[header_path][header_filename]]" CRLF
    "        [/D:MM-DD-YYYY] [/T:HH.MM] [/C] [/A] [/R] [/L]" CRLF
    CRLF
    "     source_filename - The file or list of files to pack.  See /L." CRLF
    "     packed_filename - The destination file for the packed data." CRLF
    "     header_path     - The destination path used during decompression." CRLF
    "     header_filename - The destination filename used during decompression." CRLF
    "     header_date     - The date assigned to the decompressed file." CRLF
    "     header_time     - The time assigned to the decompressed file." CRLF
    "     /C - Use the current subdirectory path when decompressing the file." CRLF
    "     /A - Add source_filename to packed_filename containing only packed files." CRLF
    "     /R - Remove source_filename (w/ path specification) from packed_filename." CRLF
    "     /L - Specifies that source_filename contains a list of files to pack." CRLF
    "          List syntax: [d:][path]source_filename" CRLF
    "                        [/H:[header_path][header_filename]]" CRLF
    "                         [/D:MM-DD-YYYY] [/T:HH.MM] [/C]" CRLF;

// component, number, type, text
constexpr MessageEntry CATALOGUE[] = {
    {"PAK", 1, 'I', "%1 file(s) packed." CRLF},
    {"PAK", 2, 'I', kUsageText},
    {"PAK", 3, 'I', "+ Error in list file %1 on line %2:" CRLF},
    {"PAK", 4, 'E', "Error, list file is empty." CRLF},
    {"PAK", 5, 'E', "The destination file must be packed before a file can be" CRLF
                    "         removed or added." CRLF},
    {"PAK", 6, 'E', "The source file was compressed with an incompatible version of PACK." CRLF},
    {"PAK", 7, 'E', "The destination file was compressed with an incompatible" CRLF
                    "         version of PACK." CRLF},
    {"PAK", 8, 'E', "The file to be added cannot contain more than one compressed file." CRLF},
    {"PAK", 9, 'I', "Due to data corruption, the destination file has been deleted." CRLF},
    {"PAK", 10, 'E', "The specified file to remove was not found." CRLF},
    {"PAK", 11, 'E', "It is illegal to remove the only file in the specified destination." CRLF},
    {"PAK", 12, 'E', "The length of the optional destination path or file name is illegal." CRLF},
    {"PAK", 13, 'E', "The syntax of the optional destination parameter is incorrect." CRLF},
    {"PAK", 14, 'E', "The syntax of the optional date parameter is incorrect." CRLF},
    {"PAK", 15, 'E', "The month given in the optional date parameter is illegal." CRLF},
    {"PAK", 16, 'E', "The day given in the optional date parameter is illegal." CRLF},
    {"PAK", 17, 'E', "The year given in the optional date parameter is illegal." CRLF},
    {"PAK", 18, 'E', "The syntax of the optional time parameter is incorrect." CRLF},
    {"PAK", 19, 'E', "The hour given in the optional time parameter is illegal." CRLF},
    {"PAK", 20, 'E', "The minute given in the optional time parameter is illegal." CRLF},
    // Beyond the packer's original messages: the 32-bit sizes and offsets of the packed
    // file format cannot describe a source of 4 GB or more, nor a packed file that large.
    {"PAK", 21, 'E', "The file is too large: a packed file and each file in it must be" CRLF
                     "         smaller than 4 GB." CRLF},

    {"SYS", 2, 'E', "The system cannot find the file specified." CRLF},
    {"SYS", 3, 'E', "The system cannot find the path specified." CRLF},
    {"SYS", 4, 'E', "The system cannot open the file." CRLF},
    {"SYS", 5, 'E', "Access is denied." CRLF},
    {"SYS", 8, 'E', "There is not enough storage available to" CRLF
                    "process this command. All available storage is in use." CRLF},
    {"SYS", 12, 'I', "The access code is invalid." CRLF},
    {"SYS", 15, 'E', "The system cannot find the drive specified." CRLF},
    {"SYS", 19, 'E', "The drive is currently write-protected." CRLF},
    {"SYS", 20, 'E', "The system cannot find the device specified." CRLF},
    {"SYS", 21, 'E', "The drive is not ready." CRLF},
    {"SYS", 23, 'E', "Data error (cyclic redundancy check)" CRLF},
    {"SYS", 24, 'I', "The program issued a command but the" CRLF
                     "command length is incorrect." CRLF},
    {"SYS", 25, 'E', "The drive cannot locate a specific" CRLF
                     "area or track on the disk." CRLF},
    {"SYS", 26, 'E', "The specified disk or diskette cannot be accessed." CRLF},
    {"SYS", 27, 'E', "The drive cannot find the sector(area) requested." CRLF},
    {"SYS", 28, 'E', "The printer is out of paper, or there is not enough" CRLF
                     "space to create a spool file." CRLF},
    {"SYS", 29, 'E', "The system cannot write to the specified device." CRLF},
    {"SYS", 30, 'E', "The system cannot read from the specified device." CRLF},
    {"SYS", 31, 'E', "A device attached to the system is not functioning." CRLF},
    {"SYS", 32, 'E', "The process cannot access the file because" CRLF
                     "it is being used by another process." CRLF},
    {"SYS", 33, 'E', "The process cannot access the file because" CRLF
                     "another process has locked a portion of the file." CRLF},
    {"SYS", 36, 'E', "The system has detected an overflow in the" CRLF
                     "sharing buffer." CRLF},
    {"SYS", 82, 'E', "The directory or file cannot be created." CRLF},
    {"SYS", 108, 'E', "The disk is in use or locked by" CRLF
                      "another process." CRLF},
    {"SYS", 112, 'E', "There is not enough space on the disk." CRLF},
    {"SYS", 113, 'I', "No more internal file identifiers available." CRLF},
    {"SYS", 396, 'E', "The country information file cannot be found." CRLF},
    {"SYS", 397, 'E', "The country information file cannot be read or is damaged." CRLF},
    {"SYS", 401, 'I', "Record this message number and contact your" CRLF
                      "Service Representative." CRLF},
    {"SYS", 1003, 'E', "The syntax of the command is incorrect." CRLF},
    {"SYS", 1078, 'E', "The file cannot be copied onto itself." CRLF},
    {"SYS", 1694, 'E', "The path name is too long." CRLF},
};

// The service's own text when a message has no text: %1 the number, %2 the message file.
constexpr const char* kNotFoundText =
    "SYS0317: The system cannot find message number %1 in the message file %2." CRLF;

#undef CRLF

// Appends bytes to the buffer while they fit and counts them all, so that the caller
// learns the full length of a text that did not fit.
struct DisplayWriter {
  char* buffer;
  std::size_t size;
  std::size_t length = 0;

  void put(char c) {
    if (length < size) buffer[length] = c;
    ++length;
  }
  void put(const char* text) {
    while (*text != '\0') put(*text++);
  }
};

// Copies text into the writer with %1 to %9 replaced by their inserts. A %n without an
// insert is replaced by nothing; a % followed by anything else stands as it is.
void expand(DisplayWriter& out, const char* text, const char* const* inserts,
            unsigned insert_count) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      const unsigned index = static_cast<unsigned>(p[1] - '1');
      if (index < insert_count && inserts[index] != nullptr) out.put(inserts[index]);
      ++p;
      continue;
    }
    out.put(*p);
  }
}

void put_identifier(DisplayWriter& out, const char* component, std::uint16_t number) {
  out.put(component);
  char digits[6] = {};
  unsigned value = number % 10000;  // four digits: message numbers stay below 10000
  for (int i = 3; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.put(digits);
  out.put(": ");
}

}  // namespace

const MessageEntry* find_message(const char* component, std::uint16_t number) {
  for (const MessageEntry& entry : CATALOGUE) {
    if (entry.number == number && std::strcmp(entry.component, component) == 0) return &entry;
  }
  return nullptr;
}

std::uint16_t retrieve_message(const char* const* inserts, unsigned insert_count, char* buffer,
                               std::size_t buffer_size, std::uint16_t message_number,
                               const char* message_file_name, std::size_t* length) {
  assert(buffer != nullptr && length != nullptr);
  assert(insert_count <= kMaxInserts);
  const char* component = nullptr;
  if (message_file_name != nullptr && std::strcmp(message_file_name, kSystemMessageFile) == 0) {
    component = "SYS";
  } else if (message_file_name != nullptr &&
             std::strcmp(message_file_name, kPackerMessageFile) == 0) {
    component = "PAK";
  }
  const MessageEntry* entry = component != nullptr ? find_message(component, message_number)
                                                   : nullptr;
  DisplayWriter out{buffer, buffer_size};
  if (entry == nullptr) {
    char number_text[8] = {};
    unsigned value = message_number;
    int n = 0;
    char reversed[8] = {};
    do {
      reversed[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) number_text[i] = reversed[n - 1 - i];
    const char* failure_inserts[2] = {number_text,
                                      message_file_name != nullptr ? message_file_name : ""};
    expand(out, kNotFoundText, failure_inserts, 2);
    *length = out.length < buffer_size ? out.length : buffer_size;
    return kMessageNotFound;
  }
  if (entry->type == 'E') put_identifier(out, entry->component, entry->number);
  expand(out, entry->text, inserts, insert_count);
  if (out.length > buffer_size) {
    *length = buffer_size;
    return kMessageTooLong;
  }
  *length = out.length;
  return 0;
}

std::uint16_t put_message(platform::Stream destination, std::size_t length,
                          const char* buffer) {
  return platform::host().console->write_console(destination, buffer, length);
}

}  // namespace pack::text
