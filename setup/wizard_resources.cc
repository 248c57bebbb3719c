// The string table of qlsreg2, kept in code page 866 as the window system loads it, and the
// table of its images. Every text here is plain ASCII.
#include "setup/wizard_resources.h"

#include "setup/wizard_ids.h"

namespace setup {

namespace {

using platform::win::BinaryResource;
using platform::win::StringResource;

// Rows are found by identifier, so each one used by the pages needs its row here. The two default
// rows supply the fallback that make_owner_field passes to profile_read.
constexpr StringResource STRING_TABLE[] = {
    //  id                    text (code page 866)
    {kStrHelpLibrary, "qls_kurv.HLP"},
    {kStrHelpTitle, "QLS for Kurv Help"},
    {kStrAgreementTitle, "License Agreement"},
    {kStrAgreementIntro,
     "Attention! Please read the following license agreement. To scroll it down use PgDn key "
     "or move the scroller."},
    {kStrAgreementPrompt,
     "If you agree with conditions of license agreement above you may continue installation "
     "by pressing \"Yes\" button. If you don't agree you should press \"No\" button to abort "
     "installation."},
    {kStrOwnerTitle, "Registration Information"},
    {kStrOwnerParagraph,
     "Please enter the name and company of the registered owner of the Quenlo Suite into the "
     "fields below."},
    {kStrOwnerNameLabel, "Registered user's full name:"},
    {kStrOwnerNameDefault, ""},
    {kStrCompanyLabel, "Registered user's company name:"},
    {kStrCompanyDefault, ""},
    {kStrReadyTitle, "Ready to Install!"},
    {kStrReadyParagraph, "You are now ready to install the Quenlo Suite"},
    {kStrReadyHint,
     "Press the Next button to begin the installation or the Back button to reenter the "
     "installation information."},
    {kStrNext, "~Next >"},
    {kStrBack, "< ~Back"},
    {kStrCancel, "~Cancel"},
};

// Not constexpr like the string table: the image size is an extern constant whose value is not
// known here. The header declares the image array without a bound, so sizeof cannot replace that
// constant.
const BinaryResource BITMAPS[] = {
    {kPictureBitmap, PICTURE_BITMAP_FILE, PICTURE_BITMAP_FILE_SIZE},
};

// wizard_start loads the main window's icon by this row's identifier, once the frame exists.
const BinaryResource ICONS[] = {
    {kMainIcon, MAIN_ICON_FILE, MAIN_ICON_FILE_SIZE},
};

}  // namespace

// The counts come from the arrays themselves, so a new row needs no change here. The set only
// points at the tables, which live as long as the program.
const platform::win::ResourceSet WIZARD_RESOURCES = {
    STRING_TABLE, sizeof STRING_TABLE / sizeof STRING_TABLE[0],
    BITMAPS,      sizeof BITMAPS / sizeof BITMAPS[0],
    ICONS,        sizeof ICONS / sizeof ICONS[0],
};

// The pointer itself can be reassigned, but wizard_start reads it once, before connecting, so a
// replacement must be in place before that call.
const platform::win::ResourceSet* wizard_resource_set = &WIZARD_RESOURCES;

}  // namespace setup
