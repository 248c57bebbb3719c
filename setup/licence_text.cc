// The licence agreement that the agreement page shows: plain ASCII, lines separated by
// carriage return and line feed, none after the last line.
#include "setup/licence_text.h"

namespace setup {

// Holds the agreement as one constant character array, with its length beside it for code that
// sees just the header's declarations. The compiler joins the adjacent literals with nothing
// between them, so a line breaks only where its literal ends in \r\n; leave that out and two lines
// run together. The heading, for example, has 41 characters plus the two of its break, so the
// second line starts at offset 43. The wording is tied to the wizard's buttons: "Yes" and "No"
// refer to the labels that the client window gives Next and Cancel on the agreement page, so
// change both together.
const char LICENCE_TEXT[] =
    "QUENLO SUITE FOR KURV - LICENSE AGREEMENT\r\n"
    "Read this agreement before you install the Quenlo Suite. Pressing \"Yes\" accepts all\r\n"
    "of its terms; if you do not accept them, press \"No\" to end the installation.\r\n"
    "1. DEFINITIONS\r\n"
    "\"Software\" means the Quenlo Suite programs, their data files, the\r\n"
    "printed and electronic documentation and every update that Tervane\r\n"
    "Lab. supplies to you. \"You\" means the person or the organisation\r\n"
    "that installs, copies or uses the Software on a computer.\r\n"
    "2. GRANT OF LICENSE\r\n"
    "Tervane Lab. grants you a non-exclusive and non-transferable right\r\n"
    "to install and use one copy of the Software on one computer at a\r\n"
    "time. You may make one copy of the Software solely for backup\r\n"
    "purposes, if the copy carries all of the notices of the original.\r\n"
    "3. RESTRICTIONS\r\n"
    "You may not rent, lease, lend or sublicense the Software. You may\r\n"
    "not modify, translate, decompile or disassemble it, except where\r\n"
    "the law that applies to you expressly permits it.\r\n"
    "4. OWNERSHIP\r\n"
    "The Software is licensed, not sold. Tervane Lab. and its suppliers\r\n"
    "keep the title and all rights of ownership in the Software and in\r\n"
    "every copy of it, whatever its form or medium.\r\n"
    "5. TRANSFER\r\n"
    "You may transfer the Software and this license once to another\r\n"
    "party, if that party accepts these terms and you keep no copy.\r\n"
    "6. TERMINATION\r\n"
    "This license ends at once if you fail to comply with any of its\r\n"
    "terms. You must then destroy every copy of the Software that you\r\n"
    "hold, with all of its documentation.\r\n"
    "7. LIMITED WARRANTY\r\n"
    "Tervane Lab. warrants that the media of the Software are free from\r\n"
    "defects for ninety days after delivery. Your only remedy is the\r\n"
    "replacement of the media.\r\n"
    "8. DISCLAIMER\r\n"
    "Apart from that warranty, the Software is provided \"as is\",\r\n"
    "without any warranty of any kind, either expressed or implied,\r\n"
    "including the warranties of merchantability and of fitness for a\r\n"
    "particular purpose.\r\n"
    "9. LIMITATION OF LIABILITY\r\n"
    "In no event shall Tervane Lab. be liable for any damages\r\n"
    "whatsoever, including lost profits, lost data or the interruption\r\n"
    "of business, that arise out of the use of the Software or the\r\n"
    "inability to use it, even if Tervane Lab. has been advised of the\r\n"
    "possibility of such damages.\r\n"
    "10. GENERAL\r\n"
    "This agreement is the whole agreement between you and Tervane Lab.\r\n"
    "concerning the Software. If any of its provisions is held to be\r\n"
    "unenforceable, the others stay in full force and effect.\r\n"
    "Thank you for choosing the Quenlo Suite.";

// The count must be taken here, where the initializer fixes the array's size; the header declares
// the array without a bound, so sizeof does not compile on it elsewhere. Subtracting 1 drops the
// terminating null but keeps both characters of each line break: for the 2456 characters that the
// header states, sizeof gives 2457. The value follows edits to the text by itself, while the
// figures in the header's comment have to be updated by hand.
const std::size_t LICENCE_TEXT_LENGTH = sizeof LICENCE_TEXT - 1;

}  // namespace setup
