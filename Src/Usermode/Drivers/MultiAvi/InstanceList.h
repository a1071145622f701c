// The instances of the process, in creation order. Only instances that were made are listed,
// so no message can reach an empty entry.
#pragma once

#include "MciAviInstance.h"

namespace InstanceList {

// Makes an instance and lists it; NULL (nothing listed) when it cannot be made.
CMciAviInstance* Create(LPARAM param1, LPARAM param2);
// The listed instance of a driver id, searched from the end; NULL for an unknown id.
CMciAviInstance* Find(DWORD_PTR driverId);
BOOL Empty();
// Removes and deletes the instance; FALSE when it is not listed.
BOOL Free(CMciAviInstance* instance);
// Deletes every instance, last first.
void FreeAll();

}  // namespace InstanceList
