// Texts that pack shows in many runs, in their display form (CR LF line ends): the usage
// text of eighteen lines and the syntax error that comes before it.
#pragma once

namespace kurv::testing {

inline constexpr const char* kUsage =
    "PACK [d:][path]source_filename\r\n"
    "      [d:][path][packed_filename]\r\n"
    "       [/H:[header_path][header_filename]]\r\n"
    "        [/D:MM-DD-YYYY] [/T:HH.MM] [/C] [/A] [/R] [/L]\r\n"
    "\r\n"
    "     source_filename - The file or list of files to pack.  See /L.\r\n"
    "     packed_filename - The destination file for the packed data.\r\n"
    "     header_path     - The destination path used during decompression.\r\n"
    "     header_filename - The destination filename used during decompression.\r\n"
    "     header_date     - The date assigned to the decompressed file.\r\n"
    "     header_time     - The time assigned to the decompressed file.\r\n"
    "     /C - Use the current subdirectory path when decompressing the file.\r\n"
    "     /A - Add source_filename to packed_filename containing only packed files.\r\n"
    "     /R - Remove source_filename (w/ path specification) from packed_filename.\r\n"
    "     /L - Specifies that source_filename contains a list of files to pack.\r\n"
    "          List syntax: [d:][path]source_filename\r\n"
    "                        [/H:[header_path][header_filename]]\r\n"
    "                         [/D:MM-DD-YYYY] [/T:HH.MM] [/C]\r\n";

inline constexpr const char* kSyntaxError =
    "SYS1003: The syntax of the command is incorrect.\r\n";

}  // namespace kurv::testing
