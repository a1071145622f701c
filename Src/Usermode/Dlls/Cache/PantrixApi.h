// Marks what the Pantrix library exports by name; everything else in it stays internal.
#pragma once

#define PANTRIX_API __attribute__((visibility("default")))
