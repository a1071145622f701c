// Helpers of the Plug and Play start and stop: the board's resources, its names (device name,
// DOS-device link, device interface) and the mapping of its DMA areas and register window.
// Passive level.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "WDMinit.h"

inline constexpr ULONG WDM_NAME_TAG = 0x6D616E57;    // "Wnam" (the link's name buffers)
inline constexpr USHORT WDM_NAME_BUFFER = 512;       // bytes of each name buffer

// Reads the register window and the interrupt from a translated resource list into the slot
// and marks its resources valid. STATUS_INSUFFICIENT_RESOURCES without a list or window.
NTSTATUS GetDeviceResources(SlotDevice* device, PCM_RESOURCE_LIST translated);

// "\Device\Tarn<n>" for slot `slot` (n = slot + 1) into `buffer`, which `name` then describes.
void BoardDeviceName(ULONG slot, PWSTR buffer, USHORT bufferBytes, PUNICODE_STRING name);
// Creates or deletes the DOS-device link "\DosDevices\Tarn<n>" to the board's device name.
// STATUS_INSUFFICIENT_RESOURCES (logged) without name buffers; a failed creation is logged.
NTSTATUS SymbolicLink(BoardExtension* board, ULONG slot, BOOLEAN create);

// The device interface of class INTERFACE_GUID_LUMOMJPG; its link name is kept in the board.
NTSTATUS RegisterInterface(BoardExtension* board);
// Disables the interface and forgets its name; nothing when none is registered.
void DeregisterInterface(BoardExtension* board);
NTSTATUS EnableInterface(BoardExtension* board, BOOLEAN enable);

// The video, audio and overlay areas, then the register window; a failure frees what was
// taken and is logged (LUMO_MSG_RESOURCE_MAPPING).
NTSTATUS MapAllDevices(BoardExtension* board);
// Unmaps the register window and frees the three areas; what is not there is skipped.
void UnMapAllDevices(BoardExtension* board);
// The window non-cached into system space: STATUS_NO_SUCH_DEVICE for a physical address of 0 or
// a mapping that fails.
NTSTATUS MapPhysMemoryIntoSystemSpace(PHYSICAL_ADDRESS physical, ULONG length, PUCHAR* mapped);
void UnmapPhysMemoryFromSystemSpace(PUCHAR mapped, ULONG length);
