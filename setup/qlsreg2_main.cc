// qlsreg2: the setup wizard of Quenlo Suite. Command-line arguments are ignored.
#include "setup/wizard_startup.h"

int main() { return setup::wizard_main(); }
