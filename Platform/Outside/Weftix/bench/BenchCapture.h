/*
 * Lets the bench request its capture file without including the writers' headers.
 */
#pragma once

#include <string>

#include "Win/WinTypes.h"

bool WriteBenchCapture(const std::string& machinePath, ULONGLONG bytes);
