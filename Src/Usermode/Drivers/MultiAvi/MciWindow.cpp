// The instance's video window and the MCI window commands.
#include "MciAviInstance.h"

// Until the instance owns a window, playing and seeking need none.
BOOL CMciAviInstance::CreateWindowIfMissing() { return TRUE; }
